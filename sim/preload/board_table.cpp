#include "board_table.h"

#include <cstring>
#include <string>

namespace glowsim {

namespace {

const BoardModel boards[] = {
    {
        "pi1",
        "dma.dmachans=0x7f35 bcm2708_fb.fbwidth=656 bcm2708_fb.fbheight=416 "
        "bcm2708.boardrev=0x3 bcm2708.serial=0x5a1e0c01 smsc95xx.macaddr=B8:27:EB:1E:0C:01 "
        "bcm2708_fb.fbswap=1 sdhci-bcm2708.emmc_clock_freq=250000000 vc_mem.mem_base=0x1ec00000 "
        "vc_mem.mem_size=0x20000000 console=ttyAMA0,115200 console=tty1 root=/dev/mmcblk0p2 "
        "rootfstype=ext4 elevator=deadline rootwait\n",
        0x20200000,
    },
    {
        "pi2",
        "8250.nr_uarts=0 bcm2709.boardrev=0xa01041 bcm2709.serial=0x7c3f2e02 "
        "smsc95xx.macaddr=B8:27:EB:3F:2E:02 bcm2708_fb.fbwidth=656 bcm2708_fb.fbheight=416 "
        "bcm2709.uart_clock=3000000 vc_mem.mem_base=0x3ec00000 vc_mem.mem_size=0x3f000000 "
        "dwc_otg.lpm_enable=0 console=ttyAMA0,115200 console=tty1 root=/dev/mmcblk0p2 "
        "rootfstype=ext4 elevator=deadline fsck.repair=yes rootwait\n",
        0x3F200000,
    },
};

}  // namespace

const BoardModel &defaultBoard() { return *boardNamed("pi2"); }

const BoardModel *boardNamed(const char *name) {
    for (const BoardModel &b : boards) {
        if (std::strcmp(b.name, name) == 0) return &b;
    }
    return nullptr;
}

std::string boardNames() {
    std::string names;
    for (const BoardModel &b : boards) names += (names.empty() ? "" : ", ") + std::string(b.name);
    return names;
}

bool isGpioBlockOfABoard(uint64_t address) {
    for (const BoardModel &b : boards) {
        if (b.gpioBlock == address) return true;
    }
    return false;
}

}  // namespace glowsim
