package local.obrisk.agent;

import android.view.Surface;

import java.io.EOFException;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;

// The testbed Android device's framework as the agent reaches it: the display, input, rotation and
// clipboard are the device's own phone, asked over the device's framework socket (system property
// obrisk.device.socket); the screen is the phone's shared-memory screen (obrisk.device.screen).
//
// A request is a type byte, a little-endian u32 length and the body: the agent's own input
// messages as they came, 200 for the display, 201 for the clipboard, 202 for an op of the UI
// helper (the op byte, then its payload) and 203 to put back what the helper changed. The answer is a status
// byte (0 done, else failed), a u32 length and the body (the failure's text when failed).
//
// Input has a connection of its own, as a device's input injection is independent of its other
// services: a display or clipboard read waits for the phone (which may be drawing), and input
// queued behind it would reach the phone late, a tap's up so late that it counts as a long press.
public final class Bridge {
    private static final int DISPLAY = 200;
    private static final int CLIPBOARD = 201;
    private static final int HELPER = 202;
    private static final int HELPER_PUT_BACK = 203;
    private static final Link input = new Link();
    private static final Link queries = new Link();
    private static long mirror;

    // One connection to the device's framework socket, one request at a time.
    private static final class Link {
        private SocketChannel channel;

        synchronized byte[] call(int type, byte[] body) throws IOException {
            byte[] answer = exchange(type, body);
            if (answer[0] != 0) {
                throw new IllegalStateException(new String(answer, 1, answer.length - 1, StandardCharsets.UTF_8));
            }
            return java.util.Arrays.copyOfRange(answer, 1, answer.length);
        }

        // One request; the answer's status byte followed by its body.
        synchronized byte[] exchange(int type, byte[] body) throws IOException {
            if (channel == null) {
                SocketChannel opened = SocketChannel.open(StandardProtocolFamily.UNIX);
                opened.connect(UnixDomainSocketAddress.of(System.getProperty("obrisk.device.socket")));
                channel = opened;
            }
            try {
                ByteBuffer out = ByteBuffer.allocate(5 + body.length).order(ByteOrder.LITTLE_ENDIAN);
                out.put((byte) type).putInt(body.length).put(body).flip();
                while (out.hasRemaining()) channel.write(out);
                ByteBuffer head = read(5);
                byte[] answer = new byte[1 + head.getInt(1)];
                answer[0] = head.get(0);
                read(answer.length - 1).get(answer, 1, answer.length - 1);
                return answer;
            } catch (IOException e) {
                channel.close();
                channel = null;
                throw e;
            }
        }

        private ByteBuffer read(int size) throws IOException {
            ByteBuffer in = ByteBuffer.allocate(size).order(ByteOrder.LITTLE_ENDIAN);
            while (in.hasRemaining()) {
                if (channel.read(in) < 0) throw new EOFException("the device closed its framework socket");
            }
            return in.flip();
        }

        synchronized void close() throws IOException {
            if (channel != null) {
                channel.close();
                channel = null;
            }
        }
    }

    public static int[] display() throws IOException {
        ByteBuffer geometry = ByteBuffer.wrap(queries.call(DISPLAY, new byte[0])).order(ByteOrder.LITTLE_ENDIAN);
        return new int[] {geometry.getInt(), geometry.getInt(), geometry.getInt()};
    }

    public static void capture(Surface surface, int width, int height) throws IOException {
        int rotation = display()[2];
        synchronized (Bridge.class) {
            Surface.stopMirror(mirror);
            mirror = 0;
            mirror = surface.mirrorShared(System.getProperty("obrisk.device.screen"), width, height,
                    Integer.getInteger("obrisk.screen.fps", 60), rotation);
        }
    }

    public static synchronized void releaseCapture() {
        Surface.stopMirror(mirror);
        mirror = 0;
    }

    public static void handle(int type, byte[] body) throws IOException {
        input.call(type, body);
    }

    // One op of the UI helper's pipe: the answer's helper status byte, then its body.
    public static byte[] helper(int op, byte[] payload) throws IOException {
        byte[] body = new byte[1 + payload.length];
        body[0] = (byte) op;
        System.arraycopy(payload, 0, body, 1, payload.length);
        return queries.exchange(HELPER, body);
    }

    // Puts back what the helper's ops changed on the device.
    public static void helperPutBack() throws IOException {
        queries.call(HELPER_PUT_BACK, new byte[0]);
    }

    public static byte[] clipboard() throws IOException {
        return queries.call(CLIPBOARD, new byte[0]);
    }

    public static void close() throws IOException {
        synchronized (Bridge.class) {
            Surface.stopMirror(mirror);
            mirror = 0;
        }
        input.close();
        queries.close();
    }
}
