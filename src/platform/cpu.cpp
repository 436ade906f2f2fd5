// The CPUID instruction and the ID-flag test for it; processors without either report no CPUID.
#include "platform.h"

// Tests for CPUID by trying to flip bit 21 (0x200000) of the flags register, which stays flipped
// only where the instruction exists. cpuid_query doesn't repeat that test, so call cpuid_available
// first; off x86 the pair yields 0 and zeroed registers.
enum { CPU_ID_FLAG = 1u << 21 };

#if defined(__x86_64__)

// With flags 0x246, 0x200246 is written and read back: unequal values mean the bit moved. The last
// push and pop restore the original flags.
int cpuid_available(void)
{
    uint64_t before, after;
    // The pushes would land in the red zone, where the compiler may keep locals: step over it first.
    __asm__ volatile("subq $128, %%rsp\n\t"
                     "pushfq\n\t"
                     "popq %0\n\t"
                     "movq %0, %1\n\t"
                     "xorq %2, %1\n\t"
                     "pushq %1\n\t"
                     "popfq\n\t"
                     "pushfq\n\t"
                     "popq %1\n\t"
                     "pushq %0\n\t"
                     "popfq\n\t"
                     "addq $128, %%rsp"
                     : "=&r"(before), "=&r"(after)
                     : "i"(CPU_ID_FLAG)
                     : "cc", "memory");
    return before != after;
}

#elif defined(__i386__)

int cpuid_available(void)
{
    uint32_t before, after;
    // The i386 ABI has no red zone, so the pushes need no stack adjustment.
    __asm__ volatile("pushfl\n\t"
                     "popl %0\n\t"
                     "movl %0, %1\n\t"
                     "xorl %2, %1\n\t"
                     "pushl %1\n\t"
                     "popfl\n\t"
                     "pushfl\n\t"
                     "popl %1\n\t"
                     "pushl %0\n\t"
                     "popfl"
                     : "=&r"(before), "=&r"(after)
                     : "i"(CPU_ID_FLAG)
                     : "cc", "memory");
    return before != after;
}

#else

int cpuid_available(void)
{
    return 0;
}

#endif

void cpuid_query(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx)
{
#if defined(__x86_64__) || defined(__i386__)
    uint32_t a, b, c, d;
    // ECX is zeroed because some leaves, such as 4 and 7, take a subleaf there; a leftover value
    // would select another one.
    __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0u));
    *eax = a;
    *ebx = b;
    *ecx = c;
    *edx = d;
#else
    (void)leaf;
    *eax = *ebx = *ecx = *edx = 0;
#endif
}
