# Finds the libusb-0.1 API (Debian: libusb-dev). Defines LibUsb01::LibUsb01.
find_path(LIBUSB01_INCLUDE_DIR NAMES usb.h)
find_library(LIBUSB01_LIBRARY NAMES usb usb-0.1)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibUsb01 REQUIRED_VARS LIBUSB01_LIBRARY LIBUSB01_INCLUDE_DIR)
if(LibUsb01_FOUND AND NOT TARGET LibUsb01::LibUsb01)
    add_library(LibUsb01::LibUsb01 UNKNOWN IMPORTED)
    set_target_properties(LibUsb01::LibUsb01 PROPERTIES
        IMPORTED_LOCATION "${LIBUSB01_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${LIBUSB01_INCLUDE_DIR}")
endif()
mark_as_advanced(LIBUSB01_INCLUDE_DIR LIBUSB01_LIBRARY)
