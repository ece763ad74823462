/* Runs a program as another user, for scenarios that run as root:
 *
 *   run_as_user UID GID[,GROUP...] PROGRAM [ARGUMENT...]
 *
 * with GID as its group and the further groups as its supplementary ones,
 * the environment as it is. Exit status 125 when the user cannot be taken
 * on, 126 when the program cannot start; else the program's own. */
#define _GNU_SOURCE
#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kMostGroups = 16 };

/* A decimal id, the whole of `text`; -1 if it is not one. */
static long parse_id(const char* text)
{
    char* end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535)
        return -1;
    return value;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s UID GID[,GROUP...] PROGRAM [ARGUMENT...]\n", argv[0]);
        return 125;
    }
    const long uid = parse_id(argv[1]);
    gid_t groups[kMostGroups];
    size_t count = 0;
    for (char* item = strtok(argv[2], ","); item != NULL; item = strtok(NULL, ",")) {
        const long gid = parse_id(item);
        if (gid < 0 || count == kMostGroups) {
            fprintf(stderr, "%s: bad group list\n", argv[0]);
            return 125;
        }
        groups[count++] = (gid_t)gid;
    }
    if (uid < 0 || count == 0) {
        fprintf(stderr, "%s: bad user or group\n", argv[0]);
        return 125;
    }
    if (setgroups(count - 1, groups + 1) != 0 || setresgid(groups[0], groups[0], groups[0]) != 0 ||
        setresuid((uid_t)uid, (uid_t)uid, (uid_t)uid) != 0) {
        perror("run_as_user");
        return 125;
    }
    execv(argv[3], argv + 3);
    perror(argv[3]);
    return 126;
}
