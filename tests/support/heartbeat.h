#pragma once
// A 10 ms timer on the window's thread: it fires only while the window's
// event loop runs, so its count shows whether the window stayed responsive.
#include <QObject>
#include <QTimer>

namespace quilora::test {

class Heartbeat {
public:
    Heartbeat() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++beats; });
        timer_.start();
    }
    int beats = 0;

private:
    QTimer timer_;
};

} // namespace quilora::test
