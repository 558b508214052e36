package local.obrisk.agent;

// The agent's Java entry: started like `app_process / local.obrisk.agent.Main --sid=... --max-size=...
// --codec=h264 --fps=...`, it runs one native session and ends the process with its code.
public final class Main {
    static {
        System.loadLibrary("obrisk_agent");
    }

    public static native int run(String sid, int maxSize, int fps);

    public static void main(String[] args) {
        String sid = null;
        int maxSize = 1920;
        int fps = 60;
        for (String arg : args) {
            if (arg.startsWith("--sid=")) sid = arg.substring(6);
            else if (arg.startsWith("--max-size=")) maxSize = Integer.parseInt(arg.substring(11));
            else if (arg.startsWith("--fps=")) fps = Integer.parseInt(arg.substring(6));
        }
        int code;
        try {
            code = run(sid, maxSize, fps);
        } catch (Throwable t) {
            System.out.println("obrisk-agent error runtime " + String.valueOf(t).replace('\n', ' '));
            code = 1;
        }
        System.out.println("obrisk-agent restored");
        System.out.flush();
        System.exit(code);
    }
}
