// Linked into every firmware image that is not a DXE driver or application:
// a ".phase" section naming the phase the image runs in, so that the host
// firmware's run command refuses it by name instead of entering it with
// arguments it does not expect. The firmware itself never reads it.
#define QUIL_PHASE_TEXT(Phase) #Phase
#define QUIL_PHASE_NAME(Phase) QUIL_PHASE_TEXT(Phase)

extern "C" __attribute__((used, section(".phase"))) const char QuilImagePhase[] = QUIL_PHASE_NAME(QUIL_IMAGE_PHASE);
