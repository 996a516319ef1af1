// Stand-in for the program's main() until the gateway core is built: it
// only reports what the board image has brought up.  It is not the
// gateway core.
#include <stdio.h>

int main() {
    printf("trunkgw: host board image is up; the gateway core is not built yet,\n"
           "trunkgw: so no line, controller link or console service runs.\n");
    return 0;
}
