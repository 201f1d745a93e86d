/** @file
  MD5 message digest (RFC 1321) of the iSCSI driver, used by CHAP.
**/
#ifndef QUIL_BLOCKWIRE_ISCSI_MD5_H_
#define QUIL_BLOCKWIRE_ISCSI_MD5_H_

#include <Uefi.h>

#define MD5_DIGEST_SIZE  16
#define MD5_BLOCK_SIZE   64

///
/// One digest in progress. Status is EFI_ALREADY_STARTED once the pad has
/// been appended, and EFI_NOT_STARTED once the digest has been taken: the
/// context must then be set up again with Md5Init before reuse.
///
struct Md5State {
  EFI_STATUS    Status;
  UINT64        Length;
  UINT32        State[4];
  UINT8         Buffer[MD5_BLOCK_SIZE];
  UINTN         Count;
};
static_assert (sizeof (Md5State) == 104, "the digest context keeps its documented size");

extern "C" {
EFI_STATUS EFIAPI Md5Init (Md5State *Md5Ctx);
EFI_STATUS EFIAPI Md5Update (Md5State *Md5Ctx, CONST VOID *Data, UINTN DataLen);
EFI_STATUS EFIAPI Md5Final (Md5State *Md5Ctx, UINT8 *HashVal);
}

#endif // QUIL_BLOCKWIRE_ISCSI_MD5_H_
