// The wake decision from the FACS alone: which vector, in which mode.
#include <gtest/gtest.h>

#include "../Sleepreturn.h"

namespace {

// Checks S3WakeModeOfFacs row by row: each row's values are written into a zeroed FACS in memory
// and the returned mode is compared with the expected one. The rows are independent of each other
// and sit on both sides of each limit the decision has, such as version 1 against 2 and the last
// byte below 4 GB against the first above it.
struct WakeCase {
  const char* What;
  UINT32 Signature;
  UINT32 Length;
  UINT8 Version;
  UINT32 FirmwareFlags;
  UINT32 OspmFlags;
  UINT32 RealModeVector;
  UINT64 Vector;
  S3_WAKE_MODE Expected;
};

constexpr UINT32 kFacs = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
constexpr UINT32 kOffered = EFI_ACPI_64BIT_WAKE_SUPPORTED_F;
constexpr UINT32 kAsked = EFI_ACPI_OSPM_64BIT_WAKE_F;

// The first two rows carry usable vectors, so only the signature or the length (40 against the
// structure's 64 bytes) can lead to S3WakeNoFacs. At 0x100000000 the result depends on the flags:
// offered but not asked is out of reach, while offered and asked is long mode.
const WakeCase kCases[] = {
    {"not a FACS", SIGNATURE_32('F', 'A', 'C', 'T'), 64, 2, 0, 0, 0x1000, 0x2000, S3WakeNoFacs},
    {"shorter than a FACS", kFacs, 40, 2, 0, 0, 0x1000, 0x2000, S3WakeNoFacs},
    {"no vector", kFacs, 64, 2, kOffered, kAsked, 0, 0, S3WakeNoVector},
    {"real-mode vector only", kFacs, 64, 0, 0, 0, 0x9F000, 0, S3WakeRealMode},
    {"the 64-bit field wins", kFacs, 64, 1, 0, 0, 0x9F000, 0x100000, S3WakeProtectedMode},
    {"version 1 with the flags: they mean nothing yet", kFacs, 64, 1, kOffered, kAsked, 0, 0x100000,
     S3WakeProtectedMode},
    {"version 2, asked and offered", kFacs, 64, 2, kOffered, kAsked, 0, 0x100000, S3WakeLongMode},
    {"version 3, asked and offered", kFacs, 64, 3, kOffered, kAsked, 0, 0x100000, S3WakeLongMode},
    {"version 2, offered only", kFacs, 64, 2, kOffered, 0, 0, 0x100000, S3WakeProtectedMode},
    {"version 2, asked only", kFacs, 64, 2, 0, kAsked, 0, 0x100000, S3WakeLongModeNotOffered},
    {"version 4, asked only", kFacs, 64, 4, 0, kAsked, 0, 0x100000, S3WakeLongModeNotOffered},
    {"a longer FACS", kFacs, 128, 2, 0, 0, 0, 0x100000, S3WakeProtectedMode},
    {"protected mode reaches 4 GB only", kFacs, 64, 2, kOffered, 0, 0, 0x100000000ULL, S3WakeVectorOutOfReach},
    {"its last byte", kFacs, 64, 2, 0, 0, 0, 0xFFFFFFFFULL, S3WakeProtectedMode},
    {"long mode reaches above 4 GB", kFacs, 64, 2, kOffered, kAsked, 0, 0x100000000ULL, S3WakeLongMode},
};

TEST(WakeMode, TheFacsDecidesVectorAndMode) {
  // No row can express a null pointer, so it is checked apart.
  EXPECT_EQ(S3WakeModeOfFacs(nullptr), S3WakeNoFacs);
  for (const WakeCase& C : kCases) {
    SCOPED_TRACE(C.What);
    // Bytes behind the structure belong to a longer FACS.
    alignas(8) UINT8 Memory[128] = {};
    // The buffer is new and zeroed for each row, so nothing carries over. Its 128 bytes cover the
    // longest Length in the table.
    auto* Facs = reinterpret_cast<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE*>(Memory);
    Facs->Signature = C.Signature;
    Facs->Length = C.Length;
    Facs->Version = C.Version;
    Facs->Flags = C.FirmwareFlags;
    Facs->OspmFlags = C.OspmFlags;
    Facs->FirmwareWakingVector = C.RealModeVector;
    Facs->XFirmwareWakingVector = C.Vector;
    EXPECT_EQ(S3WakeModeOfFacs(Facs), C.Expected);
  }
}

}  // namespace
