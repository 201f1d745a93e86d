// The opcode buffer and every builder. The builders' bytes are decoded by the
// independent IFR decoder (ifr_decode.py), which checks each case against
// the UEFI layouts on its own.
#include "HiiLibTestFixture.h"

#include <Sim/Machine.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

namespace {

// Checks how opcode handles grow, fail and are freed, and what bytes the builders put in them. A
// handle is an OpCodeBuffer whose Position marks the end of the used bytes, so the tests read it
// directly or through BytesOf. Expected assertions run inside RunUntilStop, which hands back the
// debug log for matching. BuildCases collects named byte strings from fresh handles, and a later
// test writes them to a text file and takes the decoder's exit status as the verdict.
EFI_GUID kFormSetGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

OpCodeBuffer *AsBuffer(VOID *Handle) { return static_cast<OpCodeBuffer *>(Handle); }

// Growth adds the request and 512 spare bytes to the old size, so 512 + 600 + 512 gives 1624. The
// later 500 bytes end at 1100 and still fit.
TEST_F(HiiLibTest, BufferGrowsOnceByTheRequestAndTheSlack) {
  VOID *Handle = AllocateOpCodeHandle();
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(AsBuffer(Handle)->BufferSize, 512u);
  EXPECT_EQ(AsBuffer(Handle)->Position, 0u);

  std::vector<uint8_t> Raw(600);
  for (size_t I = 0; I < Raw.size(); I++) Raw[I] = static_cast<uint8_t>(I * 7);
  UINT8 *Copied = AppendRawOpCodes(Handle, Raw.data(), Raw.size());
  ASSERT_NE(Copied, nullptr);
  EXPECT_EQ(AsBuffer(Handle)->BufferSize, 512u + 600u + 512u);
  EXPECT_EQ(AsBuffer(Handle)->Position, 600u);
  EXPECT_EQ(Copied, AsBuffer(Handle)->Buffer);
  EXPECT_EQ(BytesOf(Handle), Raw);

  // Room left: no new allocation.
  UINT8 *Old = AsBuffer(Handle)->Buffer;
  AppendRawOpCodes(Handle, Raw.data(), 500);
  EXPECT_EQ(AsBuffer(Handle)->Buffer, Old);

  VOID *Other = AllocateOpCodeHandle();
  CreateEndOpCode(Other);
  AppendOpCodeHandle(Other, Handle);
  // Two bytes of end opcode plus the 1100 copied ones. Handle keeps its own buffer after the
  // append, so both handles are freed.
  EXPECT_EQ(AsBuffer(Other)->Position, 2u + 1100u);
  FreeOpCodeHandle(Other);
  FreeOpCodeHandle(Handle);
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, BufferThatCannotGrowIsReportedAndKeepsItsBytes) {
  VOID *Handle = AllocateOpCodeHandle();
  CreateTextOpCode(Handle, 1, 2, 3);
  auto Before = BytesOf(Handle);
  std::vector<uint8_t> Raw(600, 0xAB);
  // The arguments are how many allocations to let through and how many to fail after that: here
  // the first one fails, while (1, 1) below lets one pass.
  hostfw::FailAllocations(0, 1);
  sim::Stop Stop = sim::RunUntilStop([&] { AppendRawOpCodes(Handle, Raw.data(), Raw.size()); });
  hostfw::StopFailingAllocations();
  EXPECT_TRUE(Stop.Stopped);
  EXPECT_NE(Stop.DebugLog.find("Buffer != ((void *) 0)"), std::string::npos) << Stop.DebugLog;
  EXPECT_EQ(AsBuffer(Handle)->BufferSize, 512u);
  EXPECT_EQ(BytesOf(Handle), Before);
  FreeOpCodeHandle(Handle);

  hostfw::FailAllocations(1, 1);  // the record, not its buffer
  EXPECT_EQ(AllocateOpCodeHandle(), nullptr);
  hostfw::StopFailingAllocations();
  // The allocation that succeeded must have been given back when the second one failed, or a block
  // would still be counted.
  EXPECT_EQ(PoolHeld(), 0u);
}

TEST_F(HiiLibTest, BuilderAssertionsNameTheirRule) {
  VOID *Handle = AllocateOpCodeHandle();
  // Text is the asserted expression after macro expansion, as the log prints it. Bad flags are
  // picked per builder: 0x80 lies outside the action mask 0x15 but inside the one-of mask 0x95, so
  // the one-of case uses 0x40. Size 17 is one byte short of the 18 of a GUID opcode.
  struct Case {
    const char *Text;
    std::function<void()> Build;
  } Cases[] = {
      {"Type < 0x08", [&] { CreateOneOfOptionOpCode(Handle, 1, 0, EFI_IFR_TYPE_OTHER, 0); }},
      {"Scope <= 1", [&] { CreateSubTitleOpCode(Handle, 1, 2, 0, 2); }},
      {"(Flags & (~(0x01))) == 0", [&] { CreateSubTitleOpCode(Handle, 1, 2, 0x02, 0); }},
      {"(QuestionFlags & (~(0x01 | 0x04 | 0x10))) == 0", [&] { CreateActionOpCode(Handle, 1, 2, 3, 0x80, 0); }},
      {"(QuestionFlags & (~(0x01 | 0x04 | 0x10 | 0x80))) == 0",
       [&] { CreateOneOfOpCode(Handle, 1, 1, 0, 2, 3, 0x40, 0, Handle, nullptr); }},
      {"OpCodeSize >= sizeof (OpCode)", [&] { CreateGuidOpCode(Handle, &kFormSetGuid, nullptr, 17); }},
      {"OpCodeHandle != ((void *) 0)", [&] { FreeOpCodeHandle(nullptr); }},
  };
  for (const Case &C : Cases) {
    sim::Stop Stop = sim::RunUntilStop(C.Build);
    EXPECT_TRUE(Stop.Stopped) << C.Text;
    EXPECT_NE(Stop.DebugLog.find(std::string("ASSERT ") ), std::string::npos);
    EXPECT_NE(Stop.DebugLog.find(C.Text), std::string::npos) << Stop.DebugLog;
    // Cleared so that the text of one case cannot satisfy the search of the next.
    sim::Machine::Current().ClearDebugLog();
  }
  FreeOpCodeHandle(Handle);
}

// Every builder case, written as "name hex" lines for the decoder.
std::vector<std::pair<std::string, std::vector<uint8_t>>> BuildCases() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Cases;
  auto Case = [&](const std::string &Name, const std::function<void(VOID *)> &Build) {
    VOID *Handle = AllocateOpCodeHandle();
    Build(Handle);
    Cases.push_back({Name, BytesOf(Handle)});
    FreeOpCodeHandle(Handle);
  };
  // The caller owns the returned handle and must free it, or the pool check after BuildCases
  // fails.
  auto WithHandle = [](const std::function<void(VOID *)> &Fill) {
    VOID *Handle = AllocateOpCodeHandle();
    Fill(Handle);
    return Handle;
  };

  Case("End", [](VOID *H) { CreateEndOpCode(H); });
  // A time is stored as hour, minute, second, so the little-endian value 0x38220C gives the bytes
  // 0C 22 38, or 12:34:56.
  Case("OneOfOptionTime", [](VOID *H) { CreateOneOfOptionOpCode(H, 5, 0x47, EFI_IFR_TYPE_TIME, 0x38220C); });
  Case("OneOfOption16", [](VOID *H) { CreateOneOfOptionOpCode(H, 6, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 0x1234); });
  Case("OneOfOption64", [](VOID *H) { CreateOneOfOptionOpCode(H, 7, 0x20, EFI_IFR_TYPE_NUM_SIZE_64, 0x1122334455667788ull); });
  Case("Default32", [](VOID *H) { CreateDefaultOpCode(H, 1, EFI_IFR_TYPE_NUM_SIZE_32, 0xA5A5A5A5); });
  Case("Label", [](VOID *H) { CreateLabelOpCode(H, 0x1000); });
  Case("GuidTemplate", [](VOID *H) {
    UINT8 Template[20] = {};
    // The GUID opcode takes 18 bytes, 2 of header and 16 of GUID, so offsets 18 and 19 are the
    // payload behind it.
    Template[18] = 0xAB, Template[19] = 0xCD;
    CreateGuidOpCode(H, &kFormSetGuid, Template, sizeof Template);
  });
  Case("Action", [](VOID *H) { CreateActionOpCode(H, 0x1000, 3, 4, EFI_IFR_FLAG_CALLBACK, 0); });
  Case("SubTitle", [](VOID *H) {
    CreateSubTitleOpCode(H, 9, 10, EFI_IFR_FLAGS_HORIZONTAL, 1);
    CreateEndOpCode(H);
  });
  Case("Goto", [](VOID *H) { CreateGotoOpCode(H, 0x2000, 11, 12, EFI_IFR_FLAG_RESET_REQUIRED, 0x3000); });
  // These three calls vary only the target question, form set GUID and device path, since UEFI
  // defines a longer goto opcode for each added kind of target.
  Case("GotoExQuestion", [](VOID *H) { CreateGotoExOpCode(H, 2, 1, 2, 0, 3, 0x44, nullptr, 0); });
  Case("GotoExFormSet", [](VOID *H) { CreateGotoExOpCode(H, 2, 1, 2, 0, 3, 0, &kFormSetGuid, 0); });
  Case("GotoExDevicePath", [](VOID *H) { CreateGotoExOpCode(H, 2, 1, 2, 0, 3, 0x44, nullptr, 0x77); });
  Case("CheckBox", [](VOID *H) { CreateCheckBoxOpCode(H, 0x10, 0x1000, 0x20, 5, 6, EFI_IFR_FLAG_READ_ONLY, EFI_IFR_CHECKBOX_DEFAULT, nullptr); });
  Case("CheckBoxDefaults", [&](VOID *H) {
    VOID *Defaults = WithHandle([](VOID *D) { CreateDefaultOpCode(D, 0, EFI_IFR_TYPE_BOOLEAN, 1); });
    // The defaults are freed before Case reads H, so the builder must copy their bytes instead of
    // keeping the handle.
    CreateCheckBoxOpCode(H, 0x10, 0x1000, 0x20, 5, 6, 0, 0, Defaults);
    FreeOpCodeHandle(Defaults);
  });
  Case("Numeric32", [](VOID *H) { CreateNumericOpCode(H, 0x11, 0x1000, 0x30, 7, 8, 0, EFI_IFR_NUMERIC_SIZE_4, 1, 0x10000, 2, nullptr); });
  Case("Numeric64Defaults", [&](VOID *H) {
    VOID *Defaults = WithHandle([](VOID *D) { CreateDefaultOpCode(D, 0, EFI_IFR_TYPE_NUM_SIZE_64, 5); });
    CreateNumericOpCode(H, 0x12, 0x1000, 0x38, 7, 8, EFI_IFR_FLAG_CALLBACK, 0x13, 0, 0xFFFFFFFFFFFFull, 0, Defaults);
    FreeOpCodeHandle(Defaults);
  });
  Case("String", [](VOID *H) { CreateStringOpCode(H, 0x13, 0x1000, 0x40, 9, 10, 0, 0x03, 1, 40, nullptr); });
  Case("OneOf16", [&](VOID *H) {
    VOID *Options = WithHandle([](VOID *O) {
      CreateOneOfOptionOpCode(O, 20, 0, EFI_IFR_TYPE_NUM_SIZE_16, 1);
      CreateOneOfOptionOpCode(O, 21, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 2);
    });
    CreateOneOfOpCode(H, 0x14, 0x1000, 0x50, 11, 12, EFI_IFR_FLAG_OPTIONS_ONLY, EFI_IFR_NUMERIC_SIZE_2, Options, nullptr);
    FreeOpCodeHandle(Options);
  });
  Case("OrderedList", [&](VOID *H) {
    VOID *Options = WithHandle([](VOID *O) { CreateOneOfOptionOpCode(O, 22, 0, EFI_IFR_TYPE_NUM_SIZE_32, 0x01020304); });
    CreateOrderedListOpCode(H, 0x15, 0x1000, 0x60, 13, 14, EFI_IFR_FLAG_CALLBACK, 0, EFI_IFR_TYPE_NUM_SIZE_32, 8, Options, nullptr);
    FreeOpCodeHandle(Options);
  });
  Case("Text", [](VOID *H) { CreateTextOpCode(H, 15, 16, 17); });
  return Cases;
}

TEST_F(HiiLibTest, EveryBuildersBytesDecodeAsTheUefiLayout) {
  auto Cases = BuildCases();
  std::string Path = testing::TempDir() + "hii_builder_cases.txt";
  {
    // The inner block closes the stream, which flushes it, before the decoder opens the file.
    std::ofstream Out(Path);
    for (const auto &[Name, Bytes] : Cases) {
      Out << Name << ' ';
      for (uint8_t B : Bytes) {
        char Hex[3];
        std::snprintf(Hex, sizeof Hex, "%02x", B);
        Out << Hex;
      }
      Out << '\n';
    }
  }
  std::string Command = std::string(QUIL_PYTHON) + " " + QUIL_IFR_DECODER + " check-builders " + Path;
  EXPECT_EQ(std::system(Command.c_str()), 0) << Command;
  EXPECT_EQ(PoolHeld(), 0u);
}

// The filler leaves 12 bytes and the one-of needs 17, so the buffer moves while the question is
// being built. The returned pointer must therefore be worked out from the new buffer, at the old
// position 500.
TEST_F(HiiLibTest, ScopedQuestionIsFoundWhereItStartsAfterTheBufferMoved) {
  VOID *Handle = AllocateOpCodeHandle();
  std::vector<uint8_t> Filler(500, 0);
  AppendRawOpCodes(Handle, Filler.data(), Filler.size());
  VOID *Options = AllocateOpCodeHandle();
  for (UINT16 I = 0; I < 20; I++) CreateOneOfOptionOpCode(Options, I, 0, EFI_IFR_TYPE_NUM_SIZE_8, I);
  UINT8 *OneOf = CreateOneOfOpCode(Handle, 1, 1, 0, 2, 3, 0, EFI_IFR_NUMERIC_SIZE_1, Options, nullptr);
  EXPECT_GT(AsBuffer(Handle)->BufferSize, 512u);
  EXPECT_EQ(OneOf, AsBuffer(Handle)->Buffer + 500);
  EXPECT_EQ(OneOf[0], EFI_IFR_ONE_OF_OP);
  // Length 17 is 14 bytes of header, question and flags plus one-byte minimum, maximum and step;
  // the top bit marks the scope that holds the options.
  EXPECT_EQ(OneOf[1], 0x80 | 17);
  FreeOpCodeHandle(Options);
  FreeOpCodeHandle(Handle);
}

}  // namespace
