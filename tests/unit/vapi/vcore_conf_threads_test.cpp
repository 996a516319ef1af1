// Conference teardowns racing the destroys of their participants, the
// model, the receive thread and the timer thread real.
#include <gtest/gtest.h>
