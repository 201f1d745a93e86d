// Entry of the image tool program.
#include "ImageTool.h"

int main(int Argc, char **Argv) {
  std::vector<std::string> Arguments(Argv + 1, Argv + Argc);
  return imagetool::RunTool(Arguments);
}
