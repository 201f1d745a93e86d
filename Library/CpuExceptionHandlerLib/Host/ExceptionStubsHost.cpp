/** @file
  The host build's stand-in for the entry code: stub tables of the real
  sizes that nothing executes (a host process cannot take its own
  exceptions), so the IDT programming can be checked against them.
**/
#include "../CpuExceptionCommon.h"

namespace {

UINT8  mHostExceptionStubs[CPU_EXCEPTION_NUM * EXCEPTION_STUB_SIZE];
UINT8  mHostHookAfterStubHeader[EXCEPTION_STUB_SIZE] = { 0x6A, 0x00, 0x50, 0x48, 0xB8 };

} // namespace

extern "C" VOID EFIAPI
AsmGetTemplateAddressMap (
  EXCEPTION_HANDLER_TEMPLATE_MAP  *AddressMap
  )
{
  AddressMap->ExceptionStart           = (UINTN)mHostExceptionStubs;
  AddressMap->ExceptionStubHeaderSize  = EXCEPTION_STUB_SIZE;
  AddressMap->HookAfterStubHeaderStart = (UINTN)mHostHookAfterStubHeader;
}
