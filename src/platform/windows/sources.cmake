# The Windows side of the platform floor, chosen by src/CMakeLists.txt. Paths are relative to src/.
# Only the Win32 core (win32/) is built and tested off Windows (scripts/test-windows); the Qt
# glue below is compiled by the Windows build alone.

# The Qt-free Win32 core: a library of its own, also a project of its own for the Wine tests.
add_subdirectory(platform/windows/win32)

# Under the outside-input readers (varo_base): how a stack is walked and named.
list(APPEND VARO_SYSTEM_BASE_SOURCES
    platform/windows/win32_stack_walk.cpp)
list(APPEND VARO_SYSTEM_BASE_LIBRARIES varo_win32)
# In the windowless library (varo_core).
list(APPEND VARO_SYSTEM_CORE_SOURCES
    platform/windows/credential_manager_keyring.cpp
    platform/windows/pe_debug_image.cpp
    platform/windows/pe_debug_image.h
    platform/windows/pe_loaded_images.cpp
    platform/windows/registry_policy.cpp
    platform/windows/registry_policy.h
    platform/windows/run_key_autostart_entry.cpp
    platform/windows/run_key_autostart_entry.h
    platform/windows/seh_crash_handler.cpp
    platform/windows/user_lock_folder.cpp)
list(APPEND VARO_SYSTEM_CORE_LIBRARIES varo_win32)
# Above the wall, beside the other printing services: the spooler service renders pages with
# Qt PDF, and the notices appear beside the tray icon, which is Qt Widgets'.
list(APPEND VARO_SYSTEM_PRINTING_SOURCES
    platform/windows/tray_notifier.cpp
    platform/windows/tray_notifier.h
    platform/windows/windows_printing_service.cpp
    platform/windows/windows_printing_service.h)
list(APPEND VARO_SYSTEM_PRINTING_LIBRARIES varo_win32 Qt6::Concurrent Qt6::Widgets)
# The spooler service is the system's own, chosen over Qt's print support.
set_property(SOURCE platform/printing_backend.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS VARO_HAVE_WINSPOOL)
