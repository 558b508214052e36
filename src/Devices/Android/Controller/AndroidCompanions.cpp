#include "Devices/Android/Controller/AndroidCompanions.h"

#include "Devices/Android/Link/AndroidHelper.h"

namespace obrisk {

AndroidCompanions::AndroidCompanions(AndroidShell shell, std::shared_ptr<AndroidHelper> helper,
                                     Options options)
    : shell(std::move(shell)), helper(std::move(helper)),
      conditions(this->shell, *this->helper, options.isEmulator, std::move(options.executor),
                 options.clock ? *options.clock : Clock::live()),
      settings(this->shell),
      logs(this->shell,
           AndroidLogs::Options{.tools = options.tools, .routes = options.routes, .clock = options.clock}) { }

} // namespace obrisk
