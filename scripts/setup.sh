#!/bin/sh
# Installs what building, testing and running Corvane and ZelmorSerial need
# on Debian 12, and the packages given as arguments. Safe to run again.
set -e
# fonts-dejavu-core: the sans-serif font of a Debian desktop, in which the layout
# tests measure the windows' texts.
PACKAGES="cmake make g++ pkg-config qtbase5-dev qtbase5-dev-tools \
libqwt-qt5-dev libusb-dev tzdata fonts-dejavu-core $*"

SUDO=""
if [ "$(id -u)" != "0" ]; then
    SUDO="sudo"
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    $SUDO apt-get update
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing
fi
