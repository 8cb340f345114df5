/*
 * Hands the arguments after the program path to player_main and returns its status.
 */
#include <string>
#include <vector>

#include "player.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return zem_player::player_main(args);
}
