/** @file
  Everything a PEI image needs of the PI definitions: the services table,
  descriptors, HOBs, boot modes, status codes and the SEC hand-off.
**/
#ifndef QUIL_PI_PEI_H_
#define QUIL_PI_PEI_H_

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>
#include <Pi/PiMultiPhase.h>
#include <Pi/PiBootMode.h>
#include <Pi/PiHob.h>
#include <Pi/PiStatusCode.h>
#include <Pi/PiSecHandoff.h>
#include <Pi/PiFirmwareFile.h>
#include <Pi/PiFirmwareVolume.h>
#include <Pi/PiPeiCis.h>

#endif // QUIL_PI_PEI_H_
