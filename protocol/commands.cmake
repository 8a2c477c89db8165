# Device commands of the protocol library (included by protocol/CMakeLists.txt).
target_sources(tavrix_protocol PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tavrix_commands.h
    ${CMAKE_CURRENT_LIST_DIR}/commands_common.h
    ${CMAKE_CURRENT_LIST_DIR}/commands_common.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands_streams.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commands_loader.cpp
)
