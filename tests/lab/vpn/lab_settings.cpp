// Writes the settings file of the current user for the lab's console runs:
//   marlo_lab_settings SERVER_URL USER PASSWORD
#include <cstdio>

#include "config/config.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SERVER_URL USER PASSWORD\n", argv[0]);
    return 2;
  }
  config::Config cfg = config::Load().cfg;
  cfg.ServerURL = argv[1];
  cfg.Username = argv[2];
  cfg.Password = argv[3];
  if (base::Error err = config::Save(cfg)) {
    std::fprintf(stderr, "save: %s\n", err.Text().c_str());
    return 1;
  }
  return 0;
}
