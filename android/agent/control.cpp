#include "run.h"

#include "AgentWire/AgentWire.h"
#include "wire.h"

#include <unistd.h>

namespace obrisk::agent::android {

namespace W = obrisk::AgentWire;

namespace {

Status serve(Session& session, int fd) {
    for (;;) {
        auto read = wire::Message::read(fd);
        if (!read) {
            return read.error();
        }
        wire::Message& message = read.value();
        if (auto invalid = wire::Message::validate_host(message)) {
            return invalid;
        }
        if (session.stopping.load()) {
            return std::nullopt;
        }

        switch (message.type) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 9: {
            bool replaced = false;
            {
                std::unique_lock lock(session.queueMutex);
                session.queueChanged.wait(
                    lock, [&] { return session.queue.size() < queueAdmission || session.stopping.load(); });
                if (session.stopping.load()) {
                    return std::nullopt;
                }
                replaced = session.queue.push(std::move(message));
                session.queueChanged.notify_one();
            }
            if (replaced) {
                // The move it replaced is done with: it will never be injected.
                W::Bytes stamp;
                W::putU64(stamp, agentTime());
                session.send(static_cast<std::uint8_t>(W::Reply::touchDone), stamp); // best effort
            }
            break;
        }
        case 6: {
            const std::uint32_t size = W::getU32(message.payload.data());
            if (size >= 2) {
                session.maxSize.store(size);
            } else {
                session.error(static_cast<std::uint16_t>(W::ErrorKind::maxSizeRefused),
                              Error::make(ErrorKind::other,
                                          "H.264 surface encoding requires a maximum size of at least 2"));
            }
            break;
        }
        case 7:
            session.keyframeRequested.store(true);
            break;
        case 8: {
            W::Bytes pong(message.payload.begin(), message.payload.end());
            W::putU64(pong, agentTime());
            if (auto e = session.send(static_cast<std::uint8_t>(W::Reply::pong), pong)) {
                return e;
            }
            break;
        }
        case 10:
            session.stop();
            return std::nullopt;
        case 11:
            session.bitrate.store(W::getU32(message.payload.data()));
            session.bitrateChanged.store(true);
            break;
        default:
            break;
        }
    }
}

} // namespace

Status control(Session& session, int controlSocket) {
    Status result = serve(session, controlSocket);
    ::close(controlSocket);
    return result;
}

} // namespace obrisk::agent::android
