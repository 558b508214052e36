package local.obrisk.agent;

// The cache refresh program: `app_process / local.obrisk.agent.GuestCache`. It has the activity
// manager take its configured cached-process limit again (a local device-config override reaches it
// only then) and prints "refreshed". Exit 0 once printed, 1 when the framework failed.
public final class GuestCache {
    public static void main(String[] args) {
        try {
            GuestFramework.refreshCachedProcesses();
            System.out.println("refreshed");
            System.out.flush();
            System.exit(0);
        } catch (Exception failure) {
            System.err.println("GuestCache: " + failure.getMessage());
            System.exit(1);
        }
    }
}
