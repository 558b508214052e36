package local.obrisk.agent;

// The account sync program: `app_process / local.obrisk.agent.GuestSync <current> <target>`, each
// "true" or "false". It sets the owner's account auto-sync switch to the target, but only while the
// switch still holds the current value the host read (a switch someone else changed meanwhile is
// left alone), and prints the value the switch holds afterwards. Exit 0 once printed, 2 for bad
// arguments, 1 when the framework failed.
public final class GuestSync {
    public static void main(String[] args) {
        if (args.length != 2 || !isSwitch(args[0]) || !isSwitch(args[1])) {
            System.err.println("usage: GuestSync <current true|false> <target true|false>");
            System.exit(2);
        }
        try {
            boolean now = GuestFramework.masterSync();
            if (now == Boolean.parseBoolean(args[0])) {
                now = GuestFramework.setMasterSync(Boolean.parseBoolean(args[1]));
            }
            System.out.println(now ? "true" : "false");
            System.out.flush();
            System.exit(0);
        } catch (Exception failure) {
            System.err.println("GuestSync: " + failure.getMessage());
            System.exit(1);
        }
    }

    private static boolean isSwitch(String value) {
        return "true".equals(value) || "false".equals(value);
    }
}
