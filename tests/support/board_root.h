#ifndef TESTS_SUPPORT_BOARD_ROOT_H
#define TESTS_SUPPORT_BOARD_ROOT_H
// The host directory that is this test process's board "/".
const char *tg_test_board_root();
#endif
