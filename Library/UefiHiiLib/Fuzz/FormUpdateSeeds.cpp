// Writes the seeds of the form-update fuzz target: the package lists of the
// sample form driver's packages as the package tool makes them, asked to
// update its form at its start label, with and without the end label.
//
//   FormUpdateSeeds FOLDER
#include <SampleHii.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The packages of a blob (a length word, then packages) in a package list
// that ends with the end package.
std::vector<uint8_t> PackageList(const uint8_t* Blob) {
  uint32_t BlobLength;
  std::memcpy(&BlobLength, Blob, 4);
  std::vector<uint8_t> List(20, 0);
  List.insert(List.end(), Blob + 4, Blob + BlobLength);
  const uint8_t End[4] = {4, 0, 0, 0xDF};
  List.insert(List.end(), End, End + 4);
  uint32_t Length = (uint32_t)List.size();
  std::memcpy(&List[16], &Length, 4);
  return List;
}

void Write(const std::string& Path, uint16_t FormId, uint16_t Label, uint8_t Flags, const std::vector<uint8_t>& List) {
  std::ofstream Out(Path, std::ios::binary);
  const uint8_t Head[5] = {(uint8_t)FormId, (uint8_t)(FormId >> 8), (uint8_t)Label, (uint8_t)(Label >> 8), Flags};
  Out.write(reinterpret_cast<const char*>(Head), 5);
  Out.write(reinterpret_cast<const char*>(List.data()), (std::streamsize)List.size());
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc != 2) {
    return 2;
  }
  const std::string Folder = Argv[1];
  std::vector<uint8_t> List = PackageList(SampleBin);
  Write(Folder + "/sample-with-end", SAMPLE_FORM_ID, SAMPLE_LABEL_START, 3, List);
  Write(Folder + "/sample-without-end", SAMPLE_FORM_ID, SAMPLE_LABEL_START, 1, List);
  Write(Folder + "/sample-any-form-set", SAMPLE_FORM_ID, 0xFFFF, 0, List);
  return 0;
}
