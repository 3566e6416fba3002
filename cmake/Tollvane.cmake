# Helpers that keep each folder's build rules in one place: every x.cpp of a
# folder goes into its library, every x_test.cpp becomes a test program.

# Window code of the subsystem folders (dialogs, windows, widgets, painted
# buttons) needs Qt: it is kept out of the folder's engine library and built
# into the window library with app/, so the engine-only build never sees it.
set(TOLLVANE_WINDOW_FILE_REGEX "_(dlg|wnd|widget|button)\\.cpp$")

function(tollvane_library name folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;ONLY" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  if(NOT folder STREQUAL "app")
    list(FILTER sources EXCLUDE REGEX "${TOLLVANE_WINDOW_FILE_REGEX}")
  endif()
  foreach(ex ${ARG_EXCLUDE})
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(ARG_ONLY)
    set(kept "")
    foreach(only ${ARG_ONLY})
      if(EXISTS ${CMAKE_SOURCE_DIR}/${folder}/${only})
        list(APPEND kept ${CMAKE_SOURCE_DIR}/${folder}/${only})
      endif()
    endforeach()
    set(sources ${kept})
  endif()
  if(NOT sources)
    set(placeholder ${CMAKE_BINARY_DIR}/generated/${name}_empty.cpp)
    file(WRITE ${placeholder} "// ${folder} has no sources yet\n")
    set(sources ${placeholder})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# The window files of the subsystem folders, for the window library.
function(tollvane_window_sources out)
  set(all "")
  foreach(folder onvif preview notify storage)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(FILTER sources INCLUDE REGEX "${TOLLVANE_WINDOW_FILE_REGEX}")
    list(APPEND all ${sources})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Test programs whose threads are also checked under ThreadSanitizer (a plain
# variable, so a reconfigured build folder always takes the current list).
set(TOLLVANE_TSAN_TESTS "media_sink_hub_test|file_closer_test|rtsp_session_test|receive_loop_test|recorder_test|recorder_e2e_test|mail_sender_test|mail_sender_smtp_test|frame_history_test|event_notifier_test|event_mail_e2e_test|camera_search_test|cleanup_test|recording_scan_test|live_preview_test|audio_player_test|ptz_controller_test|live_audio_pulse_test")
# The dialogs' workers (test mail, clips) are plain threads, race-checked too.
set(TOLLVANE_TSAN_TESTS "${TOLLVANE_TSAN_TESTS}|mail_test_send_test|clip_worker_test")

# In the engine-only build only the ThreadSanitizer set is built at all.
function(tollvane_wants_test stem out)
  set(${out} TRUE PARENT_SCOPE)
  if(TOLLVANE_ENGINE_ONLY AND NOT stem MATCHES "^(${TOLLVANE_TSAN_TESTS})$")
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()


# One program per test file, so a test that crashes takes nothing else down and
# each file's tests run in parallel with the others.
function(tollvane_unit_tests folder)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    tollvane_wants_test(${stem} wanted)
    if(NOT wanted)
      continue()
    endif()
    add_executable(${stem} ${src})
    target_link_libraries(${stem} PRIVATE tollvane_testutil ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${stem} PRIVATE
      TOLLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${stem}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${folder} TIMEOUT 120
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
  endforeach()
endfunction()

function(tollvane_integration_tests folder)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*_test.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    tollvane_wants_test(${stem} wanted)
    if(NOT wanted)
      continue()
    endif()
    add_executable(${stem} ${src})
    target_link_libraries(${stem} PRIVATE tollvane_testutil ${ARGN}
      GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${stem} PRIVATE
      TOLLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # The main window's camera tests drive several live cameras through the
    # whole program at once; they run alone so a busy machine cannot starve
    # the camera server they depend on. The camera timing tests run alone
    # too: their cameras encode live (720p H.265 among them) and must keep up
    # between the pauses the tests give them, or the test has nothing to show.
    # The sound tests play through a sound server in real time; their
    # player thread decodes as a preview does, and beside other tests on a
    # machine already busy (a CPU hog, or ThreadSanitizer's slowdown) it fell
    # short of real time (82 % of a tone heard) where alone beside the same
    # hog it keeps up.
    set(serial FALSE)
    if(stem MATCHES "^(main_window_test|preview_windows_test|camera_timing_test|live_audio_pulse_test)$")
      set(serial TRUE)
    endif()
    gtest_discover_tests(${stem}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS integration TIMEOUT 300 RUN_SERIAL ${serial}
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
  endforeach()
endfunction()

# Every input that once made a fuzz target trap is kept in
# fuzz/corpus/<target>/ (fuzzing runs start from it too). The test build makes
# <target>_replay of each target that has such inputs: the target's own source
# with a plain main (fuzz/replay_main.cpp) instead of libFuzzer, run by CTest
# on that folder under the test build's sanitizers. libs: what the targets
# link.
function(tollvane_fuzz_replays)
  file(GLOB targets CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/*_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src ${targets})
    get_filename_component(stem ${src} NAME_WE)
    set(saved ${CMAKE_SOURCE_DIR}/fuzz/corpus/${stem})
    file(GLOB inputs CONFIGURE_DEPENDS ${saved}/*)
    if(NOT inputs)
      continue()
    endif()
    add_executable(${stem}_replay ${src} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${stem}_replay PRIVATE ${ARGN})
    add_test(NAME ${stem}_replay COMMAND ${stem}_replay ${saved})
    set_tests_properties(${stem}_replay PROPERTIES LABELS fuzz TIMEOUT 120)
  endforeach()
endfunction()
