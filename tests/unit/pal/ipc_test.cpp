// System V queues: a fixed key is a private queue of the process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks that a System V queue key is resolved within one process: repeated msgget calls find the
// same queue, while a forked process using that key gets another. __real_msgget bypasses the
// replaced msgget and asks the kernel, which shows that the key itself is not used on the host.
extern "C" int __real_msgget(key_t, int);

namespace {

constexpr key_t kKey = 0x7e57a11;

struct Msg {
    long type;
    char text[16];
};

int send_text(int q, const char *t) {
    Msg m{1, {}};
    strncpy(m.text, t, sizeof m.text - 1);
    // The size leaves out the type field, as msgsnd requires, and IPC_NOWAIT turns a full queue
    // into an error instead of a hang.
    return msgsnd(q, &m, sizeof m.text, IPC_NOWAIT);
}

std::string recv_text(int q) {
    Msg m{};
    // Type 0 takes the oldest message whatever its type. An empty queue also comes back as "".
    if (msgrcv(q, &m, sizeof m.text, 0, IPC_NOWAIT) < 0) return "";
    return m.text;
}

TEST(PalQueues, SameKeySameQueueInTheProcessPrivateAndRemovable) {
    int q = msgget(kKey, IPC_CREAT | 0666);
    ASSERT_GE(q, 0);
    EXPECT_EQ(q, msgget(kKey, 0666));
    EXPECT_EQ(-1, msgget(kKey, IPC_CREAT | IPC_EXCL | 0666));
    EXPECT_EQ(EEXIST, errno);
    msqid_ds ds{};
    ASSERT_EQ(0, msgctl(q, IPC_STAT, &ds));
    EXPECT_EQ(IPC_PRIVATE, ds.msg_perm.__key);
    EXPECT_EQ(0600, ds.msg_perm.mode & 0777);
    // IPC_SET must not widen the mode either.
    ds.msg_perm.mode = 0666;
    ASSERT_EQ(0, msgctl(q, IPC_SET, &ds));
    ASSERT_EQ(0, msgctl(q, IPC_STAT, &ds));
    EXPECT_EQ(0600, ds.msg_perm.mode & 0777);
    // nothing with the key exists on the host
    EXPECT_EQ(-1, __real_msgget(kKey, 0));
    EXPECT_EQ(ENOENT, errno);

    ASSERT_EQ(0, msgctl(q, IPC_RMID, nullptr));
    // Removal has to drop the key as well, or a later msgget would return a dead id.
    EXPECT_EQ(-1, msgget(kKey, 0));
    EXPECT_EQ(ENOENT, errno);
    int q2 = msgget(kKey, IPC_CREAT | 0600);
    ASSERT_GE(q2, 0);
    msgctl(q2, IPC_RMID, nullptr);
}

TEST(PalQueues, TwoProcessesWithOneKeyNeverMeet) {
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int q = msgget(kKey, IPC_CREAT | 0666);
        int ok = q >= 0 && send_text(q, "child") == 0;
        // The child waits here until the parent has filled its own queue, so a shared queue would
        // show the wrong text.
        if (write(ready[1], &q, sizeof q) != sizeof q) _exit(3);
        char c;
        if (read(done[0], &c, 1) != 1) _exit(3);
        ok = ok && recv_text(q) == "child" && recv_text(q).empty();
        exit(ok ? 0 : 1);  // exit(), not _exit(): the queue goes with the process
    }
    int q = msgget(kKey, IPC_CREAT | 0666);
    ASSERT_GE(q, 0);
    ASSERT_EQ(0, send_text(q, "parent"));
    int cq = -1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof cq), read(ready[0], &cq, sizeof cq));
    EXPECT_NE(q, cq);
    ASSERT_EQ(1, write(done[1], "x", 1));
    int st = 0;
    ASSERT_EQ(child, waitpid(child, &st, 0));
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(0, WEXITSTATUS(st));
    EXPECT_EQ("parent", recv_text(q));
    EXPECT_EQ("", recv_text(q));
    msqid_ds ds;
    EXPECT_EQ(-1, msgctl(cq, IPC_STAT, &ds)) << "the child's queue was removed at its exit";
    msgctl(q, IPC_RMID, nullptr);
}

}  // namespace
