#include "tests/support/xvfb_display.h"

#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace testutil {

bool XvfbDisplay::Start() {
  std::mt19937 random(static_cast<unsigned>(getpid()) ^
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Tests running side by side each take their own number.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int number = 200 + static_cast<int>(random() % 700);
    if (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) continue;
    const std::string name = ":" + std::to_string(number);
    if (!server_.Start({"Xvfb", name, "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                       dir_.File("xvfb.log"))) {
      continue;
    }
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    for (int waited = 0; waited < 10000 && server_.Running(); waited += 50) {
      if (access(socket.c_str(), F_OK) == 0) {
        name_ = name;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    server_.Stop(9);
  }
  return false;
}

}  // namespace testutil
