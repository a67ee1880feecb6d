// queue_squatter: makes the names of a port's queue of runs before any run
// does, as any other program could, and keeps them open without owning
// them; a name given as "deny:N" is made closed to everyone, as another
// user's would be. varnok must take none of them for a place held.
//
//   queue_squatter PORT N... [deny:N]...
//
// Prints "ready" once the names are made, and keeps them until its stdin
// ends.
#include <windows.h>

#include <sddl.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  for (int i = 2; i < argc; ++i) {
    bool deny = wcsncmp(argv[i], L"deny:", 5) == 0;
    wchar_t name[300];
    _snwprintf(name, 300, L"Global\\varnok-port-%ls#%ls", argv[1], argv[i] + (deny ? 5 : 0));
    name[299] = 0;
    SECURITY_ATTRIBUTES closed = {sizeof closed, NULL, FALSE};
    if (deny && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                    L"D:", SDDL_REVISION_1, &closed.lpSecurityDescriptor, NULL))
      return 1;
    if (!CreateMutexW(deny ? &closed : NULL, FALSE, name)) return 1;
  }
  printf("ready\n");
  fflush(stdout);
  while (getchar() != EOF) {
  }
  return 0;
}
