#pragma once
// Wall-clock time for the screens' timers and the lase's start, and a plain
// sleep for workers.

#include <QDateTime>
#include <chrono>
#include <thread>

// Seconds since the epoch, with milliseconds.
inline double now_seconds()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Blocks the calling worker for s seconds.
inline void sleep_seconds(double s)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(qint64(s * 1000)));
}
