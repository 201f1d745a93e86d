/* An image for the loader tests, linked by lld-link at two base addresses:
   absolute pointers in initialised data (64-bit base relocations), code that
   reads them, and uninitialised data that the loader must clear. */
typedef unsigned long long u64;

static int Counter;
static char Scratch[3000];
static const char Greeting[] = "fixture";

int Add (int A, int B) { return A + B + Counter; }
int Sub (int A, int B) { return A - B; }

typedef int (*OPERATION)(int, int);
OPERATION Operations[] = { Add, Sub, 0, Add };
const char *Strings[] = { Greeting, Greeting + 3 };
char *ScratchPointer = Scratch + 17;

u64 Entry (void *Handle, void *Table)
{
  Counter++;
  return (u64)Operations[(u64)Handle & 1] + (u64)Strings[0] + (u64)&Counter + (u64)ScratchPointer;
}
