package local.obrisk.agent;

import java.io.EOFException;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;

// The guest framework services the guest programs use: the owner's account auto-sync switch and
// the activity manager's refresh of its cached-process limit. On the host they are the device's
// framework, reached over its socket (system property obrisk.device.socket): a request is a type
// byte, a little-endian u32 length and the body; the answer a status byte (0 done), a u32 length
// and the body (the failure's text when failed).
final class GuestFramework {
    private static final int MASTER_SYNC = 205;
    private static final int REFRESH_CACHED_PROCESSES = 206;

    private GuestFramework() {}

    static boolean masterSync() throws IOException {
        return "true".equals(call(MASTER_SYNC, ""));
    }

    // Sets the switch; the value the framework holds afterwards.
    static boolean setMasterSync(boolean on) throws IOException {
        return "true".equals(call(MASTER_SYNC, on ? "true" : "false"));
    }

    // Has the activity manager take its configured cached-process limit again; the limit it uses.
    static int refreshCachedProcesses() throws IOException {
        return Integer.parseInt(call(REFRESH_CACHED_PROCESSES, ""));
    }

    private static String call(int type, String text) throws IOException {
        String socket = System.getProperty("obrisk.device.socket");
        if (socket == null) throw new IOException("the device's framework is not reachable");
        byte[] body = text.getBytes(StandardCharsets.UTF_8);
        try (SocketChannel channel = SocketChannel.open(StandardProtocolFamily.UNIX)) {
            channel.connect(UnixDomainSocketAddress.of(socket));
            ByteBuffer out = ByteBuffer.allocate(5 + body.length).order(ByteOrder.LITTLE_ENDIAN);
            out.put((byte) type).putInt(body.length).put(body).flip();
            while (out.hasRemaining()) channel.write(out);
            ByteBuffer head = read(channel, 5);
            int status = head.get(0);
            ByteBuffer answer = read(channel, head.getInt(1));
            String reply = new String(answer.array(), StandardCharsets.UTF_8);
            if (status != 0) throw new IOException(reply);
            return reply;
        }
    }

    private static ByteBuffer read(SocketChannel channel, int count) throws IOException {
        if (count < 0 || count > (1 << 20)) throw new IOException("the framework's answer is malformed");
        ByteBuffer buffer = ByteBuffer.allocate(count).order(ByteOrder.LITTLE_ENDIAN);
        while (buffer.hasRemaining()) {
            if (channel.read(buffer) < 0) throw new EOFException("the framework closed the connection");
        }
        buffer.flip();
        return buffer;
    }
}
