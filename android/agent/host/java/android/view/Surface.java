package android.view;

// The host's encoder input surface as Java sees it: a handle on a native window. `mirror` stands in
// for the virtual display a phone composes into the surface: it feeds the window the synthetic
// screen at the given size until `stopMirror`, and keeps the window alive on its own; `mirrorShared`
// feeds it a testbed phone's screen instead.
public final class Surface {
    private long window;

    private Surface(long window) {
        this.window = window;
    }

    public synchronized void release() {
        long w = window;
        window = 0;
        if (w != 0) nativeRelease(w);
    }

    public synchronized long mirror(int width, int height, int fps) {
        return nativeMirror(window, width, height, fps);
    }

    // The same for a testbed phone's screen in shared memory (its name), turned for `rotation`
    // degrees: new frames of that screen only.
    public synchronized long mirrorShared(String screen, int width, int height, int fps, int rotation) {
        return nativeMirrorShared(window, screen, width, height, fps, rotation);
    }

    public static void stopMirror(long mirror) {
        if (mirror != 0) nativeStopMirror(mirror);
    }

    private static native void nativeRelease(long window);

    private static native long nativeMirror(long window, int width, int height, int fps);

    private static native void nativeStopMirror(long mirror);

    private static native long nativeMirrorShared(long window, String screen, int width, int height, int fps,
                                                  int rotation);
}
