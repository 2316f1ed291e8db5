/* The floor of reading a capture: libpcap's pcap_next_ex over every packet,
 * through a 1 MiB page-aligned stdio buffer, and nothing else. bench/run
 * times delayline-capture profile against it.
 *
 * Usage: pcapfloor CAPTURE   (prints nothing; status 1 when libpcap fails)
 */
#include <pcap/pcap.h>
#include <stdio.h>
#include <stdlib.h>

#define BUFFER_BYTES (1024 * 1024)

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("Usage: pcapfloor CAPTURE\n", stderr);
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    char* buffer = aligned_alloc(4096, BUFFER_BYTES);
    if (file == NULL || buffer == NULL || setvbuf(file, buffer, _IOFBF, BUFFER_BYTES) != 0) {
        perror(argv[1]);
        return 1;
    }
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t* pcap = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, error);
    if (pcap == NULL) {
        fprintf(stderr, "%s: %s\n", argv[1], error);
        return 1;
    }
    struct pcap_pkthdr* header;
    const u_char* data;
    int status;
    while ((status = pcap_next_ex(pcap, &header, &data)) == 1)
        ;
    if (status != PCAP_ERROR_BREAK) {
        fprintf(stderr, "%s: %s\n", argv[1], pcap_geterr(pcap));
        return 1;
    }
    pcap_close(pcap); /* closes the file */
    free(buffer);
    return 0;
}
