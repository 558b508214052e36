// The fixed capability feature catalogue.
#include "ios_features.h"

namespace obrisk::perfprobe::ios_features {

// The list is built on the first call and lives until the program ends, so references into it stay
// valid and callers share one read-only copy. Initialisation of a function-local static is
// thread-safe in C++.
const std::vector<Feature>& catalog() {
    // Each entry gives a short id, a title for display and the launchd labels behind the feature.
    // The ids are unique, but the labels are not: com.apple.searchd serves both "spotlight" and
    // "files-recents", com.apple.passd both "storekit" and "wallet", and com.apple.itunesstored
    // both "storekit" and "app-store". A label therefore does not identify a single feature, and
    // acting on one feature's labels can touch another. Labels mix upper and lower case, as in
    // com.apple.PosterBoard, so keep their spelling exact when editing.
    static const std::vector<Feature> features = {
        {"push", "Push notifications", {"com.apple.apsd"}},
        {"storekit",
         "StoreKit / in-app purchase",
         {"com.apple.storekitd", "com.apple.itunesstored", "com.apple.amsaccountsd",
          "com.apple.amsengagementd", "com.apple.amsondevicestoraged", "com.apple.passd",
          "com.apple.financed"}},
        {"app-store", "App Store", {"com.apple.appstored", "com.apple.itunesstored"}},
        {"universal-links", "Universal links / associated domains", {"com.apple.swcd"}},
        {"spotlight", "Spotlight & Settings search", {"com.apple.searchd", "com.apple.searchtoold"}},
        {"files-recents", "Files & document picker Recents", {"com.apple.searchd"}},
        {"siri", "Siri & speech", {"com.apple.assistantd", "com.apple.corespeechd"}},
        {"icloud", "iCloud sync", {"com.apple.cloudd"}},
        {"keychain-sync", "iCloud Keychain", {"com.apple.akd"}},
        {"contacts", "Contacts", {"com.apple.contactsd"}},
        {"calendar", "Calendar", {"com.apple.calaccessd"}},
        {"reminders", "Reminders", {"com.apple.remindd"}},
        {"mail", "Mail", {"com.apple.email.maild"}},
        {"photos", "Photos library & analysis", {"com.apple.assetsd", "com.apple.photoanalysisd"}},
        {"health", "HealthKit", {"com.apple.healthd"}},
        {"homekit", "HomeKit", {"com.apple.homed"}},
        {"imessage", "iMessage & FaceTime", {"com.apple.identityservicesd"}},
        {"widgets",
         "Widgets & Live Activities",
         {"com.apple.chronod", "com.apple.liveactivitiesd", "com.apple.navd"}},
        {"wallpaper", "Home & Lock Screen Wallpaper", {"com.apple.PosterBoard"}},
        {"wallet", "Wallet & passes", {"com.apple.passd"}},
        {"maps", "Maps background services", {"com.apple.Maps.mapssyncd"}},
        {"weather", "Weather", {"com.apple.weatherd"}},
        {"news", "News", {"com.apple.newsd"}},
        {"share-sheet", "Share sheet", {"com.apple.sharingd"}},
        {"media-controls", "Now Playing controls", {"com.apple.mediaremoted"}},
        {"game-center", "Game Center", {"com.apple.gamed"}},
        {"file-indexing", "File indexing", {"com.apple.fileindexerd"}},
        {"find-my", "Find My", {"com.apple.findmy.findmylocated"}},
        {"mdm",
         "Declarative device management",
         {"com.apple.remotemanagementd", "com.apple.RemoteManagementAgent"}},
        {"app-clips", "App Clips", {"com.apple.ClipServices.clipserviced"}},
        {"screen-time", "Screen Time", {"com.apple.ScreenTimeAgent"}},
    };
    return features;
}

} // namespace obrisk::perfprobe::ios_features
