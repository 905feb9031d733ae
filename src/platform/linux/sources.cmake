# The Linux side of the platform floor, chosen by src/CMakeLists.txt. Paths are relative to src/.
# Under the outside-input readers (varo_base): how a stack is walked and named.
list(APPEND VARO_SYSTEM_BASE_SOURCES
    platform/linux/execinfo_stack_walk.cpp)
# In the windowless library (varo_core).
list(APPEND VARO_SYSTEM_CORE_SOURCES
    platform/linux/elf_loaded_images.cpp
    platform/linux/freedesktop_notifier.cpp
    platform/linux/freedesktop_notifier.h
    platform/linux/session_bus_keyring.cpp
    platform/linux/signal_crash_handler.cpp
    platform/linux/user_lock_folder.cpp
    platform/linux/user_lock_folder.h
    platform/linux/xdg_autostart_entry.cpp
    platform/linux/xdg_autostart_entry.h
    platform/linux/xdg_policy_file.cpp
    platform/linux/xdg_policy_file.h)
# The notices and the keyring speak D-Bus.
list(APPEND VARO_SYSTEM_CORE_LIBRARIES Qt6::DBus)
