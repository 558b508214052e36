package local.obrisk.agent;

import android.view.Surface;

import java.io.FileWriter;
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;

// The test phone's framework: a display whose geometry follows rotation messages, a clipboard, and
// an injection log. Text messages starting with '#' steer it from the test:
//   #block <path>   hold this injection until the file exists
//   #fail-close     make close() throw
//   #clip-fail / #clip-null / #clip-ok   the clipboard read throws / returns null / works again
//   #clip-block <path>   the next clipboard read logs "clipboard held" and waits until the file exists
//   #short-display  display() returns two elements
// Key code 9999 throws UnsupportedOperationException, 9998 IllegalStateException.
public final class Bridge {
    private static int naturalWidth, naturalHeight, rotation, fps;
    private static byte[] clip;
    private static String clipBlock;
    private static boolean clipFail, clipNull, failClose, shortDisplay;
    private static long mirror;
    private static PrintWriter log;

    static {
        reset();
    }

    static synchronized void reset() {
        String[] d = System.getProperty("obrisk.display", "64,128,0").split(",");
        naturalWidth = Integer.parseInt(d[0]);
        naturalHeight = Integer.parseInt(d[1]);
        rotation = Integer.parseInt(d[2]);
        fps = Integer.getInteger("obrisk.screen.fps", 30);
        clip = new byte[0];
        clipBlock = null;
        clipFail = clipNull = failClose = shortDisplay = false;
        mirror = 0;
        String path = System.getProperty("obrisk.log");
        try {
            if (log != null) log.close();
            log = path == null ? null : new PrintWriter(new FileWriter(path, true), true);
        } catch (IOException e) {
            throw new RuntimeException(e);
        }
    }

    private static void record(String line) {
        PrintWriter w;
        synchronized (Bridge.class) {
            w = log;
        }
        if (w != null) {
            synchronized (w) {
                w.println(line);
            }
        }
    }

    public static synchronized int[] display() {
        if (shortDisplay) return new int[] {naturalWidth, naturalHeight};
        boolean sideways = rotation == 90 || rotation == 270;
        return new int[] {sideways ? naturalHeight : naturalWidth, sideways ? naturalWidth : naturalHeight, rotation};
    }

    public static synchronized void capture(Surface surface, int width, int height) {
        record("capture " + width + " " + height);
        mirror = surface.mirror(width, height, fps);
    }

    public static synchronized void releaseCapture() {
        record("releaseCapture");
        Surface.stopMirror(mirror);
        mirror = 0;
    }

    public static void handle(int type, byte[] body) throws Exception {
        StringBuilder hex = new StringBuilder();
        for (byte b : body) hex.append(String.format("%02x", b));
        record("handle " + type + " " + hex);
        if (type == 1 && body.length > 1 && body[1] == 9) {
            throw new IllegalStateException("touch refused");
        } else if (type == 3) {
            int keycode = (body[1] & 0xff) | (body[2] & 0xff) << 8 | (body[3] & 0xff) << 16 | (body[4] & 0xff) << 24;
            if (keycode == 9999) throw new UnsupportedOperationException("no key injector");
            if (keycode == 9998) throw new IllegalStateException("injection refused");
        } else if (type == 4) {
            command(new String(body, StandardCharsets.UTF_8));
        } else if (type == 5) {
            int r = (body[0] & 0xff) | (body[1] & 0xff) << 8;
            synchronized (Bridge.class) {
                rotation = r == 0xffff ? 0 : r;
            }
        } else if (type == 9) {
            synchronized (Bridge.class) {
                clip = body.clone();
            }
        }
    }

    private static void command(String text) throws InterruptedException {
        if (text.startsWith("#block ")) {
            while (!Files.exists(Paths.get(text.substring(7)))) Thread.sleep(5);
            return;
        }
        if (text.startsWith("#clip-block ")) {
            synchronized (Bridge.class) {
                clipBlock = text.substring(12);
            }
            return;
        }
        synchronized (Bridge.class) {
            switch (text) {
                case "#fail-close": failClose = true; break;
                case "#clip-fail": clipFail = true; break;
                case "#clip-null": clipNull = true; break;
                case "#clip-ok": clipFail = clipNull = false; break;
                case "#short-display": shortDisplay = true; break;
                default: break;
            }
        }
    }

    public static byte[] clipboard() throws InterruptedException {
        String waitFor;
        synchronized (Bridge.class) {
            waitFor = clipBlock;
            clipBlock = null;
        }
        if (waitFor != null) {
            record("clipboard held");
            while (!Files.exists(Paths.get(waitFor))) Thread.sleep(5);
        }
        return clipboardNow();
    }

    private static synchronized byte[] clipboardNow() {
        if (clipFail) throw new IllegalStateException("clipboard service unavailable");
        return clipNull ? null : clip;
    }

    public static synchronized void close() {
        record("close");
        Surface.stopMirror(mirror);
        mirror = 0;
        if (failClose) throw new IllegalStateException("restore failed\nafter the session");
    }
}
