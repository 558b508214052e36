#pragma once

// What the executor pool shares with HomeThread, which gives a thread running a loop of its own the
// pool's in-place start (Executors.cpp, HomeThread.cpp). Heavy: pulls Asio's io_context.

#include "Runtime/Executors.h"

#include <boost/asio/io_context.hpp>

namespace obrisk::executors {

// Work that starts on `home`'s thread and goes on on `rest` (ExecutorPool::startingHere).
Executor startingOn(boost::asio::io_context& home, Executor rest);

// Work that starts on whichever home thread hands it over, or on `rest`'s own threads, and goes on
// on `rest` (HomeThread::startingOnAnyHome).
Executor startingOnAnyHome(Executor rest);

// The calling thread is a home thread running `context` (its context as for `enterContext` too),
// until it leaves.
void enterHome(boost::asio::io_context& context);
void leaveHome(const boost::asio::io_context& context);

// `context` is the one the calling thread runs, for `startingOn`'s executors to tell its home thread
// from any other; left again by `leaveContext`, which changes nothing when another was entered since.
void enterContext(const boost::asio::io_context& context);
void leaveContext(const boost::asio::io_context& context);

} // namespace obrisk::executors
