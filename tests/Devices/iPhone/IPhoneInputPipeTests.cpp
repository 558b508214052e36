/*
 * Checks what the input pipe really writes by holding the other end of a real pipe. Messages are
 * queued by the test and written by the pipe's own writer, so each test flushes first, which waits
 * for the queue and hands back a failure, and then reads the bytes. Readiness and generation
 * decide whether input goes out and which number it carries.
 */
#include "DeviceControl/Protocol/ControlErrors.h"
#include "Devices/iPhone/Bridge/IPhoneInputPipe.h"
#include "Runtime/Signals.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <poll.h>
#include <unistd.h>

namespace obrisk {
namespace {

namespace W = IPhoneBridgeWire;

struct Pipe {
    OwnedDescriptor read;
    std::unique_ptr<IPhoneInputPipe> input;
    Pipe() {
        // One test closes the reading end; with the default action, the write after that would
        // kill the test process with SIGPIPE instead of failing with EPIPE.
        ignoreSigpipe();
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read.reset(ends[0]);
        input = std::make_unique<IPhoneInputPipe>(OwnedDescriptor(ends[1]));
    }
    // Everything written so far (the writer has been flushed by the caller).
    W::Bytes written() {
        W::Bytes out;
        pollfd ready{read.get(), POLLIN, 0};
        // The zero timeout ends the loop once the pipe is drained, where a plain read would block
        // while the writer is open. After the writer closes, an empty pipe reports a hang-up
        // without POLLIN, which ends it too.
        while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
            std::uint8_t buffer[4096];
            const ssize_t got = ::read(read.get(), buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
};

// Gives the reason of a flush failure, or an empty text for none. Exceptions of other types pass
// through and fail the test.
std::string failureText(std::exception_ptr failure) {
    try {
        // Rethrowing a null exception pointer is undefined, so success has to be told apart first.
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const ControlError& error) {
        EXPECT_EQ(error.kind(), ControlError::Kind::unavailable);
        return error.reason();
    }
    return "";
}

TEST(IPhoneInputPipe, InputWaitsForReadinessAndCarriesItsGeneration) {
    Pipe pipe;
    int dispatched = 0;
    const W::Bytes touch = AgentWire::touch(AgentWire::TouchAction::down, 0, 0.5, 0.5);
    pipe.input->send(touch, true, [&] { ++dispatched; });
    pipe.input->press(HardwareButton::home);
    EXPECT_EQ(failureText(pipe.input->flush()), "Waiting for a fresh iPhone frame.");
    EXPECT_TRUE(pipe.written().empty());

    pipe.input->setReadiness(3, true);
    pipe.input->send(touch, true, [&] { ++dispatched; });
    pipe.input->press(HardwareButton::crownUp); // nothing: the phone has no crown
    // The header announces a body, but no byte follows it. Neither this nor the crown press counts
    // as a failure, as the flush below shows.
    pipe.input->send(W::Bytes{0x04, 0x05, 0x00}, true); // not one message: dropped
    EXPECT_EQ(pipe.input->flush(), nullptr);
    EXPECT_EQ(pipe.written(), *W::scoped(touch, 3));
    EXPECT_EQ(dispatched, 1);

    pipe.input->setReadiness(4, false); // a reconnecting event: nothing more goes out
    pipe.input->press(HardwareButton::home);
    // Written without a generation around it, and still delivered although the close follows at
    // once. Becoming ready after the close does not open the pipe again.
    pipe.input->send(AgentWire::shutdown(), false); // the shutdown needs no readiness
    pipe.input->close();
    pipe.input->close();
    pipe.input->send(AgentWire::shutdown(), false);
    pipe.input->setReady(true);
    EXPECT_EQ(failureText(pipe.input->flush()), "The iPhone input pipe closed.");
    EXPECT_EQ(pipe.written(), AgentWire::shutdown());
}

TEST(IPhoneInputPipe, AQueuedMessageOfAnOldGenerationIsNotWritten) {
    Pipe pipe;
    pipe.input->setReadiness(3, true);
    std::promise<void> hold;
    std::promise<void> held;
    // The first message's completion holds the writer while the stream moves on.
    pipe.input->send(*W::button(HardwareButton::home), true, [&] {
        held.set_value();
        hold.get_future().wait();
    });
    // Waiting until the writer sits inside the callback makes sure the lock message stays queued
    // under generation 3 while readiness moves to 4. Dropping it then is no failure: the flush
    // returns null.
    held.get_future().wait();
    pipe.input->send(*W::button(HardwareButton::lock), true);
    pipe.input->setReadiness(4, true);
    hold.set_value();
    EXPECT_EQ(pipe.input->flush(), nullptr);
    EXPECT_EQ(pipe.written(), *W::scoped(*W::button(HardwareButton::home), 3));
}

TEST(IPhoneInputPipe, AFailedWriteEndsWritingAndIsReportedAtTheNextFlush) {
    {
        Pipe pipe;
        pipe.read.reset(); // the bridge has gone
        pipe.input->setReadiness(1, true);
        pipe.input->press(HardwareButton::home);
        EXPECT_EQ(failureText(pipe.input->flush()), "The iPhone input pipe disconnected.");
        pipe.input->setReady(false);
        // Nothing was sent since the last flush; losing readiness alone changes the answer.
        EXPECT_EQ(failureText(pipe.input->flush()), "Waiting for a fresh iPhone frame.");
    }
    {
        // On Linux each write to this device fails with ENOSPC, which reaches the general message
        // with the error number rather than the one for a vanished reader.
        IPhoneInputPipe full(OwnedDescriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
        full.setReadiness(1, true);
        full.press(HardwareButton::home);
        EXPECT_EQ(failureText(full.flush()),
                  "The iPhone input pipe failed (errno " + std::to_string(ENOSPC) + ").");
    }
}

} // namespace
} // namespace obrisk
