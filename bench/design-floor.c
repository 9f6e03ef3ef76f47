/* design-floor PREFIX: the least a sweep built like Varkesh can cost, as a yardstick.
 *
 * Varkesh's design fixes four costs that nmap and fping do not pay: a thread per address (all
 * created, then all started), a socket per echo, the system's resolver for the names (one
 * socket per query, /etc/hosts read each time), and a hand-off of each probe's result to the
 * main thread, the probe waiting until the main thread has taken it. This program pays exactly
 * those and nothing else: no framework, no lookup workers, no reports, no time bound on a
 * lookup. Each of PREFIX.1-254 gets one echo on an unprivileged ICMP socket (5 s to answer);
 * each host that answers hands its address to one lookup thread, which runs getnameinfo for
 * each in turn (the cheapest way measured to give the system's resolver 254 callers: 254 at
 * once, or one at a time under a mutex, cost more), and is printed as "ADDRESS<TAB>NAME". Then
 * every probe queues its end for the main thread, wakes it through an eventfd (one count per
 * call, one call served per wake-up) and waits until it has been served.
 * Ping sockets only: where they are refused it says so and ends with 2.
 *
 * Sends only to the addresses under PREFIX; the benchmark runs it in the lab's namespace. */
#define _GNU_SOURCE /* getnameinfo, NI_MAXHOST and rwlocks under a strict -std */
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kHosts = 254, kTimeoutMs = 5000, kStackSize = 128 * 1024 };

/* Write-locked while the threads are created: unlocking starts them all at once. */
static pthread_rwlock_t g_start = PTHREAD_RWLOCK_INITIALIZER;
static struct in_addr g_targets[kHosts];

/* A request of one thread to another, on the asker's stack until done; queued oldest first and
 * guarded by its queue's mutex. The probes ask the lookup thread for names and the main thread
 * to take their ends. */
struct request {
    struct request *next;
    int done;
    pthread_cond_t finished;
};
struct queue {
    pthread_mutex_t mutex;
    struct request *first, *last;
};

/* Each of these with the queue's mutex held. */
static void append(struct queue *queue, struct request *request)
{
    pthread_cond_init(&request->finished, NULL);
    if (queue->last)
        queue->last->next = request;
    else
        queue->first = request;
    queue->last = request;
}

static struct request *takeOldest(struct queue *queue)
{
    struct request *oldest = queue->first;
    queue->first = oldest->next;
    if (!queue->first)
        queue->last = NULL;
    return oldest;
}

static void finish(struct request *request)
{
    request->done = 1;
    pthread_cond_signal(&request->finished);
}

static void awaitDone(struct queue *queue, struct request *request)
{
    while (!request->done)
        pthread_cond_wait(&request->finished, &queue->mutex);
    pthread_cond_destroy(&request->finished);
}

/* A name asked of the lookup thread. */
struct lookup {
    struct request request; /* first: a queued request is its lookup */
    struct sockaddr_in host;
    char name[NI_MAXHOST];
};
static struct queue g_lookups = {.mutex = PTHREAD_MUTEX_INITIALIZER};
static pthread_cond_t g_asked = PTHREAD_COND_INITIALIZER;

static void *lookupThread(void *unused)
{
    pthread_mutex_lock(&g_lookups.mutex);
    for (;;) {
        while (!g_lookups.first)
            pthread_cond_wait(&g_asked, &g_lookups.mutex);
        struct lookup *next = (struct lookup *)takeOldest(&g_lookups);
        pthread_mutex_unlock(&g_lookups.mutex);
        if (getnameinfo((struct sockaddr *)&next->host, sizeof next->host, next->name,
                        sizeof next->name, NULL, 0, NI_NAMEREQD) != 0)
            next->name[0] = '\0';
        pthread_mutex_lock(&g_lookups.mutex);
        finish(&next->request);
    }
    return unused;
}

static atomic_int g_refused;

/* The probes' ends, for the main thread, and its eventfd: one count per queued end. */
static struct queue g_endings = {.mutex = PTHREAD_MUTEX_INITIALIZER};
static int g_wake = -1;

/* The probe's last step: hand over to the main thread and wait until it has been served. */
static void reportEnd(void)
{
    struct request mine = {0};
    pthread_mutex_lock(&g_endings.mutex);
    append(&g_endings, &mine);
    pthread_mutex_unlock(&g_endings.mutex);
    if (eventfd_write(g_wake, 1) != 0)
        abort(); /* only past 2^64 - 2 counts: not in a sweep */
    pthread_mutex_lock(&g_endings.mutex);
    awaitDone(&g_endings, &mine);
    pthread_mutex_unlock(&g_endings.mutex);
}

/* The main thread's loop: one end served per wake-up, until `expected` have been. */
static void serveEndings(int expected)
{
    for (int served = 0; served < expected;) {
        struct pollfd ready = {.fd = g_wake, .events = POLLIN};
        eventfd_t count;
        if (poll(&ready, 1, -1) != 1 || eventfd_read(g_wake, &count) != 0)
            continue; /* interrupted: wait again */
        pthread_mutex_lock(&g_endings.mutex);
        finish(takeOldest(&g_endings));
        pthread_mutex_unlock(&g_endings.mutex);
        served++;
    }
}

static int echo(struct in_addr target)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM)
            g_refused = 1;
        return 0;
    }
    struct icmphdr request = {.type = ICMP_ECHO};
    struct sockaddr_in to = {.sin_family = AF_INET, .sin_addr = target};
    int alive = 0;
    if (sendto(fd, &request, sizeof request, 0, (struct sockaddr *)&to, sizeof to) >= 0) {
        struct pollfd ready = {.fd = fd, .events = POLLIN};
        unsigned char reply[512];
        /* The kernel hands a ping socket only the replies to its own identifier. */
        alive = poll(&ready, 1, kTimeoutMs) == 1 && recv(fd, reply, sizeof reply, 0) >= 8
                && reply[0] == ICMP_ECHOREPLY;
    }
    close(fd);
    return alive;
}

static void *probe(void *slot)
{
    const struct in_addr target = g_targets[(long)slot];
    pthread_rwlock_rdlock(&g_start);
    pthread_rwlock_unlock(&g_start);
    if (!echo(target)) {
        reportEnd();
        return NULL;
    }
    struct lookup asked = {.host = {.sin_family = AF_INET, .sin_addr = target}};
    pthread_mutex_lock(&g_lookups.mutex);
    append(&g_lookups, &asked.request);
    pthread_cond_signal(&g_asked);
    awaitDone(&g_lookups, &asked.request);
    pthread_mutex_unlock(&g_lookups.mutex);
    char address[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &target, address, sizeof address);
    printf("%s\t%s\n", address, asked.name); /* one line, under stdout's lock */
    reportEnd();
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: design-floor PREFIX (three parts, e.g. 198.51.100)\n");
        return 2;
    }
    for (int i = 0; i < kHosts; i++) {
        char text[32];
        snprintf(text, sizeof text, "%s.%d", argv[1], i + 1);
        if (inet_pton(AF_INET, text, &g_targets[i]) != 1) {
            fprintf(stderr, "design-floor: %s is not an IPv4 prefix of three parts\n", argv[1]);
            return 2;
        }
    }
    g_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
    if (g_wake < 0) {
        fprintf(stderr, "design-floor: no eventfd: %s\n", strerror(errno));
        return 1;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackSize);
    pthread_t threads[kHosts], lookups;
    if (pthread_create(&lookups, NULL, lookupThread, NULL) != 0) {
        fprintf(stderr, "design-floor: no lookup thread\n");
        return 1;
    }
    int created = 0;
    pthread_rwlock_wrlock(&g_start);
    for (; created < kHosts; created++) {
        const int error = pthread_create(&threads[created], &attributes, probe, (void *)(long)created);
        if (error != 0) {
            fprintf(stderr, "design-floor: thread %d: %s\n", created + 1, strerror(error));
            break;
        }
    }
    pthread_rwlock_unlock(&g_start);
    serveEndings(created);
    for (int i = 0; i < created; i++)
        pthread_join(threads[i], NULL);
    if (g_refused) {
        fprintf(stderr, "design-floor: ICMP sockets refused here (net.ipv4.ping_group_range)\n");
        return 2;
    }
    return created == kHosts ? 0 : 1;
}
