#include "App/Shell/ViewModel/StageFollow.h"

#include "App/Shell/ViewModel/ShellModel.h"

namespace obrisk::StageFollow {

WindowFollower::Facts facts(ShellModel& model, bool stageVisible) {
    // The picture comes from the surface, not from the model's stored size: the follower is what
    // stores it there, so reading it back would never see a change.
    return WindowFollower::Facts{.live = model.isLive(),
                                 .stageVisible = stageVisible,
                                 .choosingDevice = model.isChoosingDevice(),
                                 .longEdge = model.phoneLongEdge(),
                                 .picture = model.currentPicture(),
                                 .extra = model.panes().extra()};
}

} // namespace obrisk::StageFollow
