/*
 * Holds the constant facts about each emulated board and answers lookups on them by name or by
 * physical address. Each row of the table ties a command line, device-tree cells, register block
 * addresses and a physical map together, and these must agree: a program that follows the ranges
 * to its peripherals has to land in a window that the map calls peripherals. The rows point at
 * arrays and literals of static storage, so the pointers and spans handed out stay valid for the
 * life of the process. Nothing here changes at run time, so the functions need no lock and no
 * order of calls.
 */
#include "board_table.h"

#include <cstring>
#include <string>

namespace glowsim {

namespace {

// 64 bits wide, so that sizes built from it match the map's fields: 512 * MiB is 0x20000000, the
// end of the RAM on the 512 MB rows.
constexpr uint64_t MiB = 1024 * 1024;

// The cells of each SoC's soc node's ranges.
constexpr uint32_t bcm2835Ranges[] = {0x7e000000, 0x20000000, 0x02000000};
// Three cells an entry: bus address, physical address, length. Bus address 0x7e200000 is 0x200000
// into the first entry and so becomes 0x3f200000, the gpioBlock of the rows that use this list.
constexpr uint32_t bcm2836Ranges[] = {0x7e000000, 0x3f000000, 0x01000000,
                                      0x40000000, 0x40000000, 0x00001000};
// Four cells an entry, since the physical address takes two, high half first. The first entry runs
// from 0xfe000000 for 0x01800000 bytes, up to 0xff800000, where the third begins.
constexpr uint32_t bcm2711Ranges[] = {0x7e000000, 0x0, 0xfe000000, 0x01800000,
                                      0x7c000000, 0x0, 0xfc000000, 0x02000000,
                                      0x40000000, 0x0, 0xff800000, 0x00800000};
// The highperi overlay's: the peripherals moved up to 0x4_7c000000, clear of the RAM.
constexpr uint32_t bcm2711HighPeripheralRanges[] = {0x7c000000, 0x4, 0x7c000000, 0x04000000};
// The high cell 0x10 puts the window at 0x10_7c000000; its length of 0x04000000 ends it at
// 0x10_80000000, as in pi5Map.
constexpr uint32_t bcm2712Ranges[] = {0x7c000000, 0x10, 0x7c000000, 0x04000000};

// One entry of the ranges takes socAddress + rootAddress + socSize cells, here 1 + 1 + 1 = 3. A
// row whose cells do not fit its list would make a program read the entries out of step.
constexpr TreeCells bcm283xCells = {1, 1, 1, 1};
// 1 + 2 + 1 = 4 cells an entry, for both the low and the high peripheral lists.
constexpr TreeCells bcm2711Cells = {2, 1, 1, 1};
// Also 4 cells an entry: rootSize plays no part in the length of a ranges entry.
constexpr TreeCells bcm2712Cells = {2, 2, 1, 1};

// The physical maps: the RAM of the model each row names, and the windows of
// its SoC's ranges.
constexpr PhysicalRange pi1Map[] = {{0, 512 * MiB, Backing::ram},
                                    {0x20000000, 0x22000000, Backing::peripherals}};
// 1 GB, whose top 16 MB lie behind the peripherals.
constexpr PhysicalRange bcm2836OneGigabyteMap[] = {{0, 0x3F000000, Backing::ram},
                                                   {0x3F000000, 0x40000000, Backing::peripherals},
                                                   {0x40000000, 0x40001000, Backing::peripherals}};
// RAM ends at 0x20000000, so an address such as 0x30000000 falls in no window and backingAt gives
// Backing::none for it.
constexpr PhysicalRange zero2Map[] = {{0, 512 * MiB, Backing::ram},
                                      {0x3F000000, 0x40000000, Backing::peripherals},
                                      {0x40000000, 0x40001000, Backing::peripherals}};
// The windows meet without a gap, and the last ends at 0x100000000, which does not fit in 32 bits.
constexpr PhysicalRange pi4Map[] = {{0, 0xFC000000, Backing::ram},
                                    {0xFC000000, 0xFE000000, Backing::peripherals},
                                    {0xFE000000, 0xFF800000, Backing::peripherals},
                                    {0xFF800000, 0x100000000, Backing::peripherals}};
// No peripherals below 4 GB any more: RAM up to there.
constexpr PhysicalRange pi4HighPeripheralMap[] = {{0, 0x100000000, Backing::ram},
                                                  {0x47C000000, 0x480000000, Backing::peripherals}};
// The last window is not among bcm2712Ranges; it is the one that holds this row's rp1Gpio,
// 0x1F000D0000.
constexpr PhysicalRange pi5Map[] = {{0, 0x100000000, Backing::ram},
                                    {0x107C000000, 0x1080000000, Backing::peripherals},
                                    {0x1F00000000, 0x1F00400000, Backing::peripherals}};

// The command line of older firmware, whose vc_mem.mem_size named the top of the
// ARM's memory: with it a program could tell a BCM2836/7 from a BCM2835.
const char oldFirmwareCmdline[] =
    "8250.nr_uarts=0 bcm2709.boardrev=0xa01041 bcm2709.serial=0x7c3f2e02 "
    "smsc95xx.macaddr=B8:27:EB:3F:2E:02 bcm2708_fb.fbwidth=656 bcm2708_fb.fbheight=416 "
    "bcm2709.uart_clock=3000000 vc_mem.mem_base=0x3ec00000 vc_mem.mem_size=0x3f000000 "
    "dwc_otg.lpm_enable=0 console=ttyAMA0,115200 console=tty1 root=/dev/mmcblk0p2 "
    "rootfstype=ext4 elevator=deadline fsck.repair=yes rootwait\n";

const char pi4Cmdline[] =
    "coherent_pool=1M 8250.nr_uarts=0 snd_bcm2835.enable_headphones=0 "
    "snd_bcm2835.enable_hdmi=1 bcm2708_fb.fbwidth=1920 bcm2708_fb.fbheight=1080 "
    "bcm2708_fb.fbswap=1 vc_mem.mem_base=0x3ec00000 vc_mem.mem_size=0x40000000  "
    "console=ttyS0,115200 console=tty1 root=PARTUUID=5e3da3da-02 rootfstype=ext4 "
    "fsck.repair=yes rootwait\n";

// The values are matched to BoardModel's fields by position, so a field added or moved there must
// be added or moved in every row. Names must differ, because a lookup stops at the first match.
// Each row sets just one of gpioBlock and rp1Gpio, and leaves the other 0.
const BoardModel boards[] = {
    {
        "pi1",
        "a Pi 1 Model B+, 512 MB",
        "coherent_pool=1M 8250.nr_uarts=0 snd_bcm2835.enable_headphones=0 "
        "snd_bcm2835.enable_hdmi=1 bcm2708_fb.fbwidth=656 bcm2708_fb.fbheight=416 "
        "bcm2708_fb.fbswap=1 smsc95xx.macaddr=B8:27:EB:1E:0C:01 vc_mem.mem_base=0x1ec00000 "
        "vc_mem.mem_size=0x20000000  console=ttyAMA0,115200 console=tty1 "
        "root=PARTUUID=5e3da3da-02 rootfstype=ext4 fsck.repair=yes rootwait\n",
        all("raspberrypi,model-b-plus\0brcm,bcm2835"),
        bcm283xCells,
        all(bcm2835Ranges),
        0x20200000,
        0,
        32,
        all(pi1Map),
    },
    {
        "pi2",
        "a Pi 2 Model B v1.1, 1 GB",
        "coherent_pool=1M 8250.nr_uarts=0 snd_bcm2835.enable_headphones=0 "
        "snd_bcm2835.enable_hdmi=1 bcm2708_fb.fbwidth=656 bcm2708_fb.fbheight=416 "
        "bcm2708_fb.fbswap=1 smsc95xx.macaddr=B8:27:EB:3F:2E:02 vc_mem.mem_base=0x3ec00000 "
        "vc_mem.mem_size=0x40000000  console=ttyAMA0,115200 console=tty1 "
        "root=PARTUUID=5e3da3da-02 rootfstype=ext4 fsck.repair=yes rootwait\n",
        all("raspberrypi,2-model-b\0brcm,bcm2836"),
        bcm283xCells,
        all(bcm2836Ranges),
        0x3F200000,
        0,
        64,
        all(bcm2836OneGigabyteMap),
    },
    {
        "pi2-oldfw",
        "the same Pi 2 with the older firmware's command line",
        oldFirmwareCmdline,
        all("raspberrypi,2-model-b\0brcm,bcm2836"),
        bcm283xCells,
        all(bcm2836Ranges),
        0x3F200000,
        0,
        64,
        all(bcm2836OneGigabyteMap),
    },
    {
        "pi3",
        "a Pi 3 Model B, 1 GB",
        "coherent_pool=1M 8250.nr_uarts=0 snd_bcm2835.enable_headphones=0 "
        "snd_bcm2835.enable_hdmi=1 bcm2708_fb.fbwidth=656 bcm2708_fb.fbheight=416 "
        "bcm2708_fb.fbswap=1 smsc95xx.macaddr=B8:27:EB:5C:41:03 vc_mem.mem_base=0x3ec00000 "
        "vc_mem.mem_size=0x40000000  console=ttyS0,115200 console=tty1 "
        "root=PARTUUID=5e3da3da-02 rootfstype=ext4 fsck.repair=yes rootwait\n",
        all("raspberrypi,3-model-b\0brcm,bcm2837"),
        bcm283xCells,
        all(bcm2836Ranges),
        0x3F200000,
        0,
        64,
        all(bcm2836OneGigabyteMap),
    },
    {
        "zero2",
        "a Pi Zero 2 W, 512 MB",  // nothing between its RAM and the peripherals
        "coherent_pool=1M 8250.nr_uarts=0 snd_bcm2835.enable_headphones=0 "
        "snd_bcm2835.enable_hdmi=1 bcm2708_fb.fbwidth=656 bcm2708_fb.fbheight=416 "
        "bcm2708_fb.fbswap=1 vc_mem.mem_base=0x3ec00000 vc_mem.mem_size=0x40000000  "
        "console=ttyS0,115200 console=tty1 root=PARTUUID=5e3da3da-02 rootfstype=ext4 "
        "fsck.repair=yes rootwait\n",
        all("raspberrypi,model-zero-2-w\0brcm,bcm2837"),
        bcm283xCells,
        all(bcm2836Ranges),
        0x3F200000,
        0,
        64,
        all(zero2Map),
    },
    {
        "pi4",
        "a Pi 4 Model B, 4 GB",  // in the firmware's default low-peripheral mode
        pi4Cmdline,
        all("raspberrypi,4-model-b\0brcm,bcm2711"),
        bcm2711Cells,
        all(bcm2711Ranges),
        0xFE200000,
        0,
        128,
        all(pi4Map),
    },
    {
        "pi4-highperi",
        "the same Pi 4 in high-peripheral mode (the highperi overlay)",
        pi4Cmdline,
        all("raspberrypi,4-model-b\0brcm,bcm2711"),
        bcm2711Cells,
        all(bcm2711HighPeripheralRanges),
        0x47E200000,
        0,
        128,
        all(pi4HighPeripheralMap),
    },
    {
        "pi5",
        "a Pi 5, 4 GB",  // its pins are RP1's, behind PCIe
        "reboot=w coherent_pool=1M 8250.nr_uarts=1 pci=pcie_bus_safe "
        "snd_bcm2835.enable_compat_alsa=0 snd_bcm2835.enable_hdmi=1 bcm2708_fb.fbwidth=1920 "
        "bcm2708_fb.fbheight=1080 bcm2708_fb.fbswap=1 vc_mem.mem_base=0x3fc00000 "
        "vc_mem.mem_size=0x40000000 console=ttyAMA10,115200 console=tty1 "
        "root=PARTUUID=5e3da3da-02 rootfstype=ext4 fsck.repair=yes rootwait\n",
        all("raspberrypi,5-model-b\0brcm,bcm2712"),
        bcm2712Cells,
        all(bcm2712Ranges),
        0,
        0x1F000D0000,
        128,
        all(pi5Map),
    },
};

}  // namespace

// The match is exact and case-sensitive; name must not be null, as strcmp reads it.
const BoardModel *boardNamed(const char *name) {
    // By reference, so that the address returned is the table row's own and not that of a loop
    // copy.
    for (const BoardModel &b : boards) {
        if (std::strcmp(b.name, name) == 0) return &b;
    }
    return nullptr;
}

Span<BoardModel> boardModels() { return all(boards); }

std::string boardNames() {
    std::string names;
    // The separator goes before each name but the first, so none trails: "pi1", then "pi1, pi2".
    for (const BoardModel &b : boards) names += (names.empty() ? "" : ", ") + std::string(b.name);
    return names;
}

// The same text as the "pi2-oldfw" row shows, so both give vc_mem.mem_size=0x3f000000.
const char *unnamedBoardCmdline() { return oldFirmwareCmdline; }

bool isGpioBlockOfAnUnnamedBoard(uint64_t address) {
    // Only the exact start of a block counts: 0x3F201000 gives false, and so does the Pi 4's
    // 0xFE200000.
    return address == 0x20200000 || address == 0x3F200000;
}

Backing backingAt(const BoardModel &board, uint64_t address) {
    for (const PhysicalRange &r : board.map) {
        // The end is exclusive, so where two windows meet an address belongs to the upper one: on
        // "pi2", 0x3EFFFFFF is RAM and 0x3F000000 is peripherals.
        if (address >= r.start && address < r.end) return r.backing;
    }
    return Backing::none;
}

}  // namespace glowsim
