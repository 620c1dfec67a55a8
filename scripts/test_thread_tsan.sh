#!/usr/bin/env bash
# Runs the queue, pool and thread-layer tests, the log written from several
# threads, the sockets' dialing and closing helpers, the download client and
# its lookup helper, the engine's worker tasks, installs and links, and an
# install through the installer's window, under ThreadSanitizer in a build of
# its own (part of scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVENTORA_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target test_thread_queue test_thread_pool test_thread_layer test_log \
	test_grab_tasks test_grab_install test_grab_link_moves test_net_socket test_net_http test_net_names \
	test_install_pace_gui
# The window test's installer gets these options too (with the suppressions
# of the software OpenGL driver it draws through).
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
(cd build-tsan && xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -j"$jobs" \
	-R '^(Thread(Queue|CriticalSection|Lower|Pool|Layer|Record)|Log|TasksTest|InstallTest|LinkMovesTest|NetSocket|NetHttp|NetNames|SmallFilesInstall)\.')
