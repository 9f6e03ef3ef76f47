/* measure OUT CMD...: runs CMD, writes "wall user sys maxrss_kib" to OUT, exits with its status.
 *
 * Wall time from just before the fork to the child's exit; CPU time and peak RSS from wait4, to
 * the microsecond. Descendants that outlive the child (Varkesh's raw-socket helper, which ends
 * with it) come to us as a subreaper and are counted too: their CPU added, their peak RSS added
 * to the child's, as they ran side by side. Small and static on purpose: the kernel counts the forked copy of the
 * measuring process into the child's peak RSS (it keeps the pre-exec high-water mark), so a
 * launcher in Python would add its own 10 MiB to every figure. */
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: measure OUT CMD...\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        perror("prctl(PR_SET_CHILD_SUBREAPER)");
        return 2;
    }
    const double start = now();
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        perror("wait4");
        return 2;
    }
    const double wall = now() - start;
    /* Orphaned descendants, for at most 2 s (the helper ends at once with its program). */
    double extraCpu = 0;
    long extraRss = 0;
    for (const double until = now() + 2; now() < until;) {
        struct rusage more;
        const pid_t gone = wait4(-1, NULL, WNOHANG, &more);
        if (gone < 0 && errno == ECHILD)
            break;
        if (gone <= 0) {
            usleep(1000);
            continue;
        }
        extraCpu += (double)more.ru_utime.tv_sec + (double)more.ru_utime.tv_usec / 1e6 +
                    (double)more.ru_stime.tv_sec + (double)more.ru_stime.tv_usec / 1e6;
        extraRss += more.ru_maxrss;
    }
    FILE *out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 2;
    }
    fprintf(out, "%.4f %.4f %.4f %ld\n", wall,
            (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + extraCpu,
            (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6,
            usage.ru_maxrss + extraRss);
    fclose(out);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
