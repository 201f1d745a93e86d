// Load options and their device paths against the operating system's own
// producer and parser (libefiboot, libefivar): options they make are read
// whole, options the library writes are read back by them, and both sides
// agree on which damaged options are not load options at all.
#include "BootManagerTestSupport.h"
#include "EfivarPeer.h"

#include <Library/MemoryAllocationLib.h>

namespace {

// Passes load options in both directions between the boot manager library and libefiboot. Paths
// supplies the device paths for both round trips: options made by the peer go through SetRaw and
// BmVariableToLoadOption, while options written by BmWriteLoadOptionVariable go through GetRaw and
// ReadLoadOption. The last test damages one good option in many ways and expects both validity
// checks to refuse each result.
class EfivarPeerTest : public BootManagerTest {
 protected:
  // The node makers add no end node, so a complete path needs End() as its last part.
  static Bytes Join(std::initializer_list<Bytes> Parts) {
    Bytes Out;
    for (const Bytes &Part : Parts) {
      Out.insert(Out.end(), Part.begin(), Part.end());
    }
    return Out;
  }

  // GUID bytes as stored, with the first three fields little-endian: B2 A9 55 0C is printed as
  // 0c55a9b2, 3D 1F as 1f3d and 6A 4E as 4e6a. The last eight bytes keep their order.
  static const uint8_t *Signature() {
    static const uint8_t Bytes[16] = {0xB2, 0xA9, 0x55, 0x0C, 0x3D, 0x1F, 0x6A, 0x4E,
                                      0x9B, 0x7C, 0x8D, 0x2E, 0x4F, 0x6A, 0x1B, 0x01};
    return Bytes;
  }

  struct PathCase {
    const char *What;
    Bytes Path;
    // Left empty where the text is not compared.
    std::string Text;  // libefivar's text for it
  };

  // In the first text, 0x800 and 0x1000 are the partition's start 2048 and size 4096.
  std::vector<PathCase> Paths() {
    const uint8_t Mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    return {
        {"disk partition file",
         Join({efivarpeer::PciRoot(), efivarpeer::Pci(0x1F, 2), efivarpeer::Sata(0),
               efivarpeer::HardDrive(1, 2048, 4096, Signature()), efivarpeer::File("\\EFI\\BOOT\\BOOTX64.EFI"),
               efivarpeer::End()}),
         "PciRoot(0x0)/Pci(0x1f,0x2)/Sata(0,65535,0)/HD(1,GPT,0c55a9b2-1f3d-4e6a-9b7c-8d2e4f6a1b01,0x800,0x1000)/"
         "File(\\EFI\\BOOT\\BOOTX64.EFI)"},
        {"partition short form", Join({efivarpeer::HardDrive(2, 6144, 4096, Signature()),
                                       efivarpeer::File("\\apps\\target.efi"), efivarpeer::End()}),
         ""},
        {"network", Join({efivarpeer::PciRoot(), efivarpeer::Pci(3, 0), efivarpeer::Mac(Mac),
                          efivarpeer::Ipv4(0x0A000002, 0x0A000001), efivarpeer::End()}),
         ""},
    };
  }
};

TEST_F(EfivarPeerTest, OptionsMadeByLibefibootAreReadWhole) {
  for (const PathCase &Case : Paths()) {
    // Optional data is opaque to both sides and has to come back byte for byte; these are three
    // 16-bit characters without a terminator.
    Bytes Optional = {'a', 0, 'r', 0, 'g', 0};
    // The 0x100 bit shows that attributes other than the active flag survive as well.
    Bytes Option = efivarpeer::MakeLoadOption(LOAD_OPTION_ACTIVE | 0x100, Case.Path, "Quil disk", Optional);
    ASSERT_FALSE(Option.empty()) << Case.What;
    if (!Case.Text.empty()) {
      EXPECT_EQ(efivarpeer::Format(Case.Path), Case.Text);
    }
    ASSERT_EQ(SetRaw(u"Boot0003", Option), EFI_SUCCESS);
    LoadOptionRecord Read{};
    ASSERT_EQ(BmVariableToLoadOption(u"Boot0003", &Read), EFI_SUCCESS) << Case.What;
    EXPECT_EQ(Read.Attributes, (UINT32)(LOAD_OPTION_ACTIVE | 0x100));
    EXPECT_EQ(std::u16string((char16_t *)Read.Description), u"Quil disk");
    // The sizes are asserted equal first, so the memcmp below stays inside both paths.
    ASSERT_EQ(GetDevicePathSize(Read.FilePath), Case.Path.size()) << Case.What;
    EXPECT_EQ(std::memcmp(Read.FilePath, Case.Path.data(), Case.Path.size()), 0) << Case.What;
    EXPECT_EQ(Bytes(Read.OptionalData, Read.OptionalData + Read.OptionalDataSize), Optional);
    BmFreeLoadOption(&Read);
  }
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(EfivarPeerTest, OptionsTheLibraryWritesAreReadByLibefiboot) {
  for (const PathCase &Case : Paths()) {
    Bytes Path = Case.Path;
    LoadOptionRecord Option{};
    const uint8_t Data[] = {9, 8, 7};
    ASSERT_EQ(BmInitializeLoadOption(&Option, 0x2A, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"Quil \u00e9",
                                     hostfw::AsPath(Path), Data, sizeof Data),
              EFI_SUCCESS);
    ASSERT_EQ(BmWriteLoadOptionVariable(&Option), EFI_SUCCESS);
    // The option can be freed before reading, because the variable store has its own bytes.
    BmFreeLoadOption(&Option);
    Bytes Stored;
    // The option number 0x2A becomes four uppercase hex digits in the variable name.
    ASSERT_TRUE(GetRaw(u"Boot002A", &Stored));
    efivarpeer::LoadOption Read = efivarpeer::ReadLoadOption(Stored);
    ASSERT_TRUE(Read.Valid) << Case.What;
    EXPECT_EQ(Read.Attributes, (uint32_t)LOAD_OPTION_ACTIVE);
    // U+00E9 is stored as one 16-bit character and comes back as the two UTF-8 bytes C3 A9.
    EXPECT_EQ(Read.Description, "Quil \xC3\xA9");
    EXPECT_EQ(Read.Path, Case.Path) << Case.What;
    EXPECT_EQ(Read.Optional, Bytes(Data, Data + sizeof Data));
    if (!Case.Text.empty()) {
      EXPECT_EQ(efivarpeer::Format(Read.Path), Case.Text);
    }
  }
  EXPECT_EQ(LeakedPool(), 0u);
}

TEST_F(EfivarPeerTest, BothSidesRefuseTheSameDamagedOptions) {
  Bytes Path = Paths()[0].Path;
  // There is no optional data, so the path ends the option and any shorter prefix loses part of a
  // required field.
  Bytes Good = efivarpeer::MakeLoadOption(1, Path, "Disk", {});
  // Attributes (4) and path length (2) make 6 bytes, and "Disk" with its NUL takes 5 * 2 = 10, so
  // the path starts at 16.
  const size_t PathAt = 6 + 10;
  // Every cut inside the description or the path.
  for (size_t Length = 0; Length < Good.size(); Length++) {
    Bytes Cut(Good.begin(), Good.begin() + Length);
    EXPECT_FALSE(efivarpeer::ReadLoadOption(Cut).Valid) << Length;
    EXPECT_FALSE(BmIsValidLoadOptionBuffer(Cut.data(), Cut.size())) << Length;
  }
  // A node length below a header, and one reaching past the path.
  for (uint8_t Length : {0, 2, 3, 0xF0}) {
    Bytes Bad = Good;
    // Offset 2 of a node is the low byte of its length. 0, 2 and 3 are below the 4-byte header,
    // and 0xF0 is 240 while the whole path has 122 bytes.
    Bad[PathAt + 2] = Length;
    EXPECT_FALSE(efivarpeer::ReadLoadOption(Bad).Valid) << (int)Length;
    EXPECT_FALSE(BmIsValidLoadOptionBuffer(Bad.data(), Bad.size())) << (int)Length;
  }
  // The undamaged option is accepted by both, so the refusals above come from the damage.
  EXPECT_TRUE(efivarpeer::ReadLoadOption(Good).Valid);
  EXPECT_TRUE(BmIsValidLoadOptionBuffer(Good.data(), Good.size()));
}

}  // namespace
