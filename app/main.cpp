// The window program: no arguments, one window, its event loop.
#include "app/application.h"
#include "app/tmain.h"
#include "common/settings_location.h"

int main(int argc, char** argv) {
    quilora::Application app(argc, argv);
    // Beside the program, or the user's folders when it cannot be written
    // there; a box tells why neither works, and the window then starts as
    // it did before (beside the program).
    QString settingsDir;
    quilora::RunGuarded([&] { settingsDir = quilora::SettingsDir(); });
    quilora::TMain window(settingsDir);
    window.show();
    return app.exec();
}
