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
// messages as they came, 200 for the display and 201 for the clipboard. The answer is a status
// byte (0 done, else failed), a u32 length and the body (the failure's text when failed).
public final class Bridge {
    private static final int DISPLAY = 200;
    private static final int CLIPBOARD = 201;
    private static SocketChannel channel;
    private static long mirror;

    private static synchronized byte[] call(int type, byte[] body) throws IOException {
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
            int status = head.get() & 0xff;
            byte[] answer = new byte[head.getInt()];
            read(answer.length).get(answer);
            if (status != 0) throw new IllegalStateException(new String(answer, StandardCharsets.UTF_8));
            return answer;
        } catch (IOException e) {
            channel.close();
            channel = null;
            throw e;
        }
    }

    private static ByteBuffer read(int size) throws IOException {
        ByteBuffer in = ByteBuffer.allocate(size).order(ByteOrder.LITTLE_ENDIAN);
        while (in.hasRemaining()) {
            if (channel.read(in) < 0) throw new EOFException("the device closed its framework socket");
        }
        return in.flip();
    }

    public static int[] display() throws IOException {
        ByteBuffer geometry = ByteBuffer.wrap(call(DISPLAY, new byte[0])).order(ByteOrder.LITTLE_ENDIAN);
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
        call(type, body);
    }

    public static byte[] clipboard() throws IOException {
        return call(CLIPBOARD, new byte[0]);
    }

    public static synchronized void close() throws IOException {
        Surface.stopMirror(mirror);
        mirror = 0;
        if (channel != null) {
            channel.close();
            channel = null;
        }
    }
}
