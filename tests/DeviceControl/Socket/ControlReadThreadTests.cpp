#include "DeviceControl/Socket/ControlReadThread.h"

#include "Runtime/Actor.h"
#include "Runtime/Executors.h"
#include "Runtime/HomeThread.h"
#include "Runtime/OneShot.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace obrisk {
namespace {

// Keeps what it receives until the stream ends, or until it holds `enough` bytes.
class KeepingReader final : public ControlReadThread::Reader {
public:
    explicit KeepingReader(std::size_t enough = std::string::npos) : enough_(enough) { }

    bool received(std::string_view bytes) override {
        kept_.append(bytes);
        return kept_.size() < enough_;
    }
    void ended() override { ended_.settle(kept_); }

    // What it had received when the thread ended it.
    std::string waitForEnd() const { return ended_.wait(); }

private:
    const std::size_t enough_;
    std::string kept_;
    OneShot<std::string> ended_;
};

struct Pair {
    Pair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends); }
    ~Pair() {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    void send(const std::string& bytes) const {
        for (std::size_t sent = 0; sent < bytes.size();) {
            ssize_t n = ::write(ends[1], bytes.data() + sent, bytes.size() - sent);
            ASSERT_GT(n, 0);
            sent += std::size_t(n);
        }
    }
    int ends[2];
};

TEST(ControlReadThread, ReadsEachStreamToItsEndOrTheReadersOrAShutdown) {
    // Bytes and the end already there when reading starts.
    Pair early;
    early.send("early");
    ::shutdown(early.ends[1], SHUT_WR);
    auto earlyReader = std::make_shared<KeepingReader>();
    ControlReadThread().start(early.ends[0], earlyReader);
    EXPECT_EQ(earlyReader->waitForEnd(), "early");

    // More than one read takes at once, written while the thread reads.
    Pair large;
    auto largeReader = std::make_shared<KeepingReader>();
    ControlReadThread().start(large.ends[0], largeReader);
    const std::string bytes(3 * ControlReadThread::scratchSize + 10, 'b');
    large.send(bytes);
    ::shutdown(large.ends[1], SHUT_WR);
    EXPECT_EQ(largeReader->waitForEnd(), bytes);

    // A reader done with its stream reads nothing after.
    Pair done;
    auto doneReader = std::make_shared<KeepingReader>(4);
    ControlReadThread().start(done.ends[0], doneReader);
    done.send("four");
    EXPECT_EQ(doneReader->waitForEnd(), "four");
    done.send("more");
    char left[8];
    EXPECT_EQ(::recv(done.ends[0], left, sizeof left, MSG_DONTWAIT), 4) << "left for whoever reads next";

    // A thread waiting for bytes that never come ends with a shutdown of the reading side.
    Pair open;
    auto openReader = std::make_shared<KeepingReader>();
    ControlReadThread().start(open.ends[0], openReader);
    open.send("x");
    ::shutdown(open.ends[0], SHUT_RD);
    EXPECT_EQ(openReader->waitForEnd(), "x");
}

// A client waiting in read for its reply is woken when its request leaves the socket, so the bytes
// leave only once the reader has had them (and answered what it could), all of them.
TEST(ControlReadThread, BytesLeaveTheSocketOnlyOnceTheReaderHasHadThem) {
    class Watching final : public ControlReadThread::Reader {
    public:
        explicit Watching(int writer) : writer_(writer) { }
        bool received(std::string_view bytes) override {
            int unread = 0;
            ::ioctl(writer_, SIOCOUTQ, &unread);
            stillThere_ = stillThere_ && std::size_t(unread) >= bytes.size();
            return true;
        }
        void ended() override { ended_.settle(stillThere_); }
        bool waitForEnd() const { return ended_.wait(); }

    private:
        const int writer_;
        bool stillThere_ = true;
        OneShot<bool> ended_;
    };

    Pair pair;
    auto reader = std::make_shared<Watching>(pair.ends[1]);
    ControlReadThread().start(pair.ends[0], reader);
    pair.send(std::string(2 * ControlReadThread::scratchSize + 5, 'r'));
    ::shutdown(pair.ends[1], SHUT_WR);
    EXPECT_TRUE(reader->waitForEnd())
        << "each read's bytes were still on the socket while the reader had them";
    int unread = -1;
    EXPECT_EQ(::ioctl(pair.ends[1], SIOCOUTQ, &unread), 0);
    EXPECT_EQ(unread, 0) << "and none is left once the stream has ended";
}

TEST(ControlReadThread, WorkStartedWhileReadingStartsInPlace) {
    ExecutorPool rest(1);
    ControlReadThread reading;
    Executor calls = reading.startingHere(rest.executor());

    class Starting final : public ControlReadThread::Reader {
    public:
        explicit Starting(Executor calls) : calls_(std::move(calls)) { }
        bool received(std::string_view) override {
            reader_ = std::this_thread::get_id();
            boost::asio::dispatch(calls_, [this] { inPlace_ = std::this_thread::get_id() == reader_; });
            return true;
        }
        void ended() override { ended_.settle(inPlace_); }
        bool waitForEnd() const { return ended_.wait(); }

    private:
        Executor calls_;
        std::thread::id reader_;
        bool inPlace_ = false;
        OneShot<bool> ended_;
    };

    Pair pair;
    auto reader = std::make_shared<Starting>(calls);
    reading.start(pair.ends[0], reader);
    pair.send("go");
    ::shutdown(pair.ends[1], SHUT_WR);
    EXPECT_TRUE(reader->waitForEnd()) << "dispatched on the reading thread, it ran there at once";
}

// A call started on the reading thread into an actor shared by every reading thread (the control
// core) is answered there: the actor's answer, which its strand defers to the thread, comes back
// before the request leaves the socket, and on every way out of the reading, before it ends.
TEST(ControlReadThread, ASharedActorsAnswerToACallStartedHereComesBackHereBeforeTheReadingEnds) {
    ExecutorPool rest(1);
    const Strand actor = boost::asio::make_strand(HomeThread::startingOnAnyHome(rest.executor()));

    enum class Way { readsOn, doneAfterTheRead, doneWhilePaused };
    struct Answer {
        bool onTheReader = false;
        bool requestStillThere = false;
    };
    class Calling final : public ControlReadThread::Reader {
    public:
        Calling(Executor calls, Strand actor, int writer, Way way)
            : calls_(std::move(calls)), actor_(std::move(actor)), writer_(writer), way_(way) { }
        bool received(std::string_view) override {
            reader_ = std::this_thread::get_id();
            if (way_ == Way::doneWhilePaused) {
                paused_ = true;
                return true;
            }
            call();
            return way_ == Way::readsOn;
        }
        bool paused() const override { return paused_; }
        bool resume() override {
            call();
            return false;
        }
        void ended() override { ended_.settle(answer_); }
        Answer waitForEnd() const { return ended_.wait(); }

    private:
        void call() { boost::asio::co_spawn(calls_, answered(this), boost::asio::detached); }
        static boost::asio::awaitable<void> nothing() { co_return; }
        static boost::asio::awaitable<void> answered(Calling* self) {
            co_await runOn(self->actor_, nothing());
            int unread = 0;
            ::ioctl(self->writer_, SIOCOUTQ, &unread);
            self->answer_ = {std::this_thread::get_id() == self->reader_, unread > 0};
        }

        Executor calls_;
        Strand actor_;
        const int writer_;
        const Way way_;
        std::thread::id reader_;
        bool paused_ = false;
        Answer answer_;
        OneShot<Answer> ended_;
    };

    for (Way way : {Way::readsOn, Way::doneAfterTheRead, Way::doneWhilePaused}) {
        SCOPED_TRACE(int(way));
        Pair pair;
        ControlReadThread reading;
        auto reader =
            std::make_shared<Calling>(reading.startingHere(rest.executor()), actor, pair.ends[1], way);
        reading.start(pair.ends[0], reader);
        pair.send("call");
        ::shutdown(pair.ends[1], SHUT_WR);
        Answer answer = reader->waitForEnd();
        EXPECT_TRUE(answer.onTheReader);
        // Paused, the reader had its bytes taken off before it was asked to go on.
        EXPECT_EQ(answer.requestStillThere, way != Way::doneWhilePaused);
    }
}

} // namespace
} // namespace obrisk
