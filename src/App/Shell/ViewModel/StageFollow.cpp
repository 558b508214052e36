#include "App/Shell/ViewModel/StageFollow.h"

#include "App/ShellAreas/ShellModel.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/ShellAreas/ShellTools.h"

namespace obrisk::StageFollow {

WindowFollower::Facts facts(const ShellModel& model, bool stageVisible) {
    // The picture comes from the surface, not from the model's stored size: the follower is what
    // stores it there, so reading it back would never see a change.
    return WindowFollower::Facts{.live = model.stage.isLive(),
                                 .stageVisible = stageVisible,
                                 .choosingDevice = model.stage.isChoosingDevice(),
                                 .longEdge = model.picture.phoneLongEdge(),
                                 .picture = model.picture.currentPicture(),
                                 .extra = model.tools.panes().extra()};
}

} // namespace obrisk::StageFollow
