package local.obrisk.agent;

import java.io.BufferedInputStream;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

// The testbed device's UI helper: speaks the helper pipe on standard input and output. After the
// ready line, each request (u32 LE length, u32 LE id, op byte, payload) is answered in order with
// (u32 LE length, the same id, status byte, body) through the device's framework; a request with
// the posted id gets no answer. At the end of input it puts back what it changed, reports
// "restored" (id 0, status 4) and exits.
//
// It reports the display (id 0, status 5: width, height and rotation in degrees, u32 LE each) once
// after the ready line and whenever it changes: a rotation it makes is reported before its answer,
// so the host turns its picture before it hears that the rotation is done; a change made otherwise
// (a setting, the device's own agent) within a fifth of a second, as the display's listener would.
public final class HelperMain {
    private static final int POSTED = 0xFFFFFFFF;
    private static final int FAILED = 1;
    private static final int RESTORED = 4;
    private static final int DISPLAY = 5;
    private static final int ROTATION_OP = 5;
    private static final long DISPLAY_WATCH_MS = 200;
    // More than any request the host sends (its largest is a 1 MB clipboard).
    private static final int LARGEST = 16 << 20;
    // Guards the output, so that a report never lands inside an answer.
    private static final Object output = new Object();
    // Keeps the display's readings in order, and the display last reported: a reading waits for the
    // phone, which may be drawing, while answers go on being written.
    private static final Object displayLock = new Object();
    private static int[] reported;

    public static void main(String[] args) throws IOException {
        InputStream in = new BufferedInputStream(new FileInputStream(FileDescriptor.in));
        OutputStream out = new FileOutputStream(FileDescriptor.out);
        synchronized (output) {
            out.write("obrisk-helper ready 1\n".getBytes(StandardCharsets.US_ASCII));
            out.flush();
        }
        reportDisplay(out);
        Thread watcher = new Thread(() -> watchDisplay(out), "obrisk-helper-display");
        watcher.setDaemon(true);
        watcher.start();
        byte[] head = new byte[9];
        while (readFully(in, head)) {
            ByteBuffer header = ByteBuffer.wrap(head).order(ByteOrder.LITTLE_ENDIAN);
            long length = header.getInt() & 0xFFFFFFFFL;
            int id = header.getInt();
            int op = header.get() & 0xFF;
            if (length > LARGEST) break;
            byte[] payload = new byte[(int) length];
            if (!readFully(in, payload)) break;
            byte[] answer;
            try {
                answer = Bridge.helper(op, payload);
            } catch (IOException | RuntimeException e) {
                byte[] text = String.valueOf(e.getMessage()).getBytes(StandardCharsets.UTF_8);
                answer = new byte[1 + text.length];
                answer[0] = FAILED;
                System.arraycopy(text, 0, answer, 1, text.length);
            }
            if (op == ROTATION_OP) {
                reportDisplay(out);
            }
            if (id != POSTED) {
                write(out, id, answer[0] & 0xFF, answer, 1);
            }
        }
        try {
            Bridge.helperPutBack();
        } catch (IOException | RuntimeException e) {
            System.err.println("obrisk-helper: could not put the device back: " + e.getMessage());
        }
        reportDisplay(out);
        write(out, 0, RESTORED, new byte[0], 0);
        System.exit(0);
    }

    // Reports the display when it differs from the one last reported; a display that cannot be read
    // now is reported once it can.
    private static void reportDisplay(OutputStream out) throws IOException {
        synchronized (displayLock) {
            int[] now;
            try {
                now = Bridge.display();
            } catch (IOException | RuntimeException e) {
                return;
            }
            if (java.util.Arrays.equals(now, reported)) return;
            ByteBuffer body = ByteBuffer.allocate(12).order(ByteOrder.LITTLE_ENDIAN);
            body.putInt(now[0]).putInt(now[1]).putInt(now[2]);
            write(out, 0, DISPLAY, body.array(), 0);
            reported = now;
        }
    }

    private static void watchDisplay(OutputStream out) {
        try {
            for (;;) {
                Thread.sleep(DISPLAY_WATCH_MS);
                reportDisplay(out);
            }
        } catch (InterruptedException | IOException e) {
            // The host stopped reading: the helper is ending.
        }
    }

    private static void write(OutputStream out, int id, int status, byte[] body, int from) throws IOException {
        synchronized (output) {
            int length = body.length - from;
            ByteBuffer header = ByteBuffer.allocate(9).order(ByteOrder.LITTLE_ENDIAN);
            header.putInt(length).putInt(id).put((byte) status);
            out.write(header.array());
            out.write(body, from, length);
            out.flush();
        }
    }

    private static boolean readFully(InputStream in, byte[] into) throws IOException {
        int have = 0;
        while (have < into.length) {
            int got = in.read(into, have, into.length - have);
            if (got < 0) return false;
            have += got;
        }
        return true;
    }
}
