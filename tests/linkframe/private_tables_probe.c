/* Names a driver table from outside the library: the tables are private to
 * it, so this program must not link. */
#include <stdio.h>

extern const char *const kh_errs[];

int main(void)
{
    puts(kh_errs[0]);
    return 0;
}
