package local.obrisk.agent;

// Runs several agent sessions one after another in this VM, so a test pays for one VM start.
// Each argument is sid:maxSize:fps[:width,height,rotation]; after each session one line
// "obrisk-test exit <code>" (or "obrisk-test exception <text>") is printed.
public final class Sessions {
    public static void main(String[] args) {
        for (String arg : args) {
            String[] p = arg.split(":");
            System.setProperty("obrisk.display", p.length > 3 ? p[3] : "64,128,0");
            Bridge.reset();
            String line;
            try {
                line = "obrisk-test exit " + Main.run(p[0], Integer.parseInt(p[1]), Integer.parseInt(p[2]));
            } catch (Throwable t) {
                line = "obrisk-test exception " + t;
            }
            System.out.println(line);
            System.out.flush();
        }
        System.exit(0);
    }
}
