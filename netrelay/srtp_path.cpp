/*
 * netrelay: what the packet path calls of SRTP: the receive and transmit
 * entries, which find a packet's session and hand it to its transform.
 */
#include <linux/kernel.h>
#include <linux/in.h>
#include <linux/ip.h>
#include <linux/udp.h>
#include <linux/netfilter_ipv4.h>
#include <net/ip.h>
#include <asm/byteorder.h>

#include "netrelay/if_path.h"
#include "netrelay/srtp.h"

/* The UDP payload of a whole datagram in the linear part, or NULL. */
static u8 *srtp_payload(struct sk_buff *skb, struct nf_ifh *h) {
    if (skb_is_nonlinear(skb) || skb_shinfo(skb)->frag_list || h->head_plen < h->plen) return NULL;
    return h->payload;
}

extern "C" int srtp_in_process(struct sk_buff *skb, struct if_head *head, u32 ip, u16 port) {
    struct srtp_session *s = srtp_head_target(SRTP_HEAD_RX, ip, port, 0, 0, 0);
    if (!s) return 1;
    struct nf_ifh h;
    h.hooknum = NF_IP_PRE_ROUTING;
    u8 *pkt = nf_ifhupdate(skb, &h) == 0 && h.protocol == IPPROTO_UDP ? srtp_payload(skb, &h) : NULL;
    int rtcp = srtp_is_rtcp(s), len = pkt ? h.plen : 0;
    int trailer = s->mk.mki_len + s->mk.tag_len;
    if (!pkt || len < trailer + (rtcp ? SRTCP_HDR_LEN + SRTCP_IDX_LEN : SRTP_HDR_LEN)) {
        s->e_etc++;
        return -2;
    }
    if ((pkt[0] >> 6) != 2) {
        s->e_etc++;
        return -3;
    }
    if (srtp_per_ssrc(s)) {
        struct srtp_session *t = srtp_head_target(SRTP_HEAD_RX, ip, port, srtp_be32(pkt + (rtcp ? 4 : 8)), 0, 0);
        if (!t) {
            s->e_ssrc++;
            return -4;
        }
        s = t;
        rtcp = srtp_is_rtcp(s);
        trailer = s->mk.mki_len + s->mk.tag_len;
        if (len < trailer + (rtcp ? SRTCP_HDR_LEN + SRTCP_IDX_LEN : SRTP_HDR_LEN)) {
            s->e_etc++;
            return -2;
        }
    }
    int rc = rtcp ? srtcp_decrypt(s, skb, pkt, len) : srtp_decrypt(s, skb, pkt, len, head);
    if (rc) return rc;
    if_update_rxlen(skb, -(trailer + (rtcp ? SRTCP_IDX_LEN : 0)));
    return 0;
}

/* A first fragment's UDP ports, when the IP header and they are there. */
static int srtp_first_fragment(struct sk_buff *skb, u32 *saddr, u32 *daddr, u16 *sport, u16 *dport) {
    u8 *ip = skb->nh.raw;
    if (!ip || ip < skb->data || ip + sizeof(struct iphdr) > skb->tail) return 0;
    struct iphdr *iph = (struct iphdr *)ip;
    unsigned ihl = iph->ihl * 4u;
    u16 frag = ntohs(iph->frag_off);
    if (iph->version != 4 || ihl < sizeof *iph || iph->protocol != IPPROTO_UDP || !(frag & IP_MF) ||
        (frag & IP_OFFSET) || ip + ihl + 8 > skb->tail)
        return 0;
    *saddr = ntohl(iph->saddr);
    *daddr = ntohl(iph->daddr);
    *sport = srtp_be16(ip + ihl);
    *dport = srtp_be16(ip + ihl + 2);
    return 1;
}

extern "C" int srtp_out_process(struct net_device *, struct sk_buff *skb) {
    struct nf_ifh h;
    h.hooknum = NF_IP_POST_ROUTING;
    if (nf_ifhupdate(skb, &h) != 0 || h.protocol != IPPROTO_UDP) {
        /* its UDP length counts the whole datagram and the later ones hold
         * no RTP header: a fragment is never protected */
        u32 saddr, daddr;
        u16 sport, dport;
        if (!srtp_first_fragment(skb, &saddr, &daddr, &sport, &dport)) return 1;
        struct srtp_session *s = srtp_head_target(SRTP_HEAD_TX, daddr, dport, 0, saddr, sport);
        if (!s) return 1;
        s->e_etc++;
        return -2;
    }
    struct srtp_session *s = srtp_head_target(SRTP_HEAD_TX, h.daddr, h.dport, 0, h.saddr, h.sport);
    if (!s) return 1;
    u8 *pkt = srtp_payload(skb, &h);
    int rtcp = srtp_is_rtcp(s), len = h.plen;
    if (!pkt || len <= (rtcp ? 7 : 11)) {
        s->e_etc++;
        return -2;
    }
    if ((pkt[0] >> 6) != 2) {
        s->e_etc++;
        return -3;
    }
    if (s->packets || srtp_per_ssrc(s)) {
        struct srtp_session *t =
            srtp_head_target(SRTP_HEAD_TX, h.daddr, h.dport, srtp_be32(pkt + (rtcp ? 4 : 8)), h.saddr, h.sport);
        if (!t) {
            s->e_ssrc++;
            return -4;
        }
        s = t;
        rtcp = srtp_is_rtcp(s);
    }
    /* the copy may be the received packet itself, whose room is not ours
     * to assume */
    int grow = s->mk.mki_len + s->mk.tag_len + (rtcp ? SRTCP_IDX_LEN : 0);
    if (pkt + len != skb->tail || skb_tailroom(skb) < grow || len <= (rtcp ? 7 : 11)) {
        s->e_etc++;
        return -2;
    }
    int rc = rtcp ? srtcp_encrypt(s, skb, pkt, len) : srtp_encrypt(s, skb, pkt, len);
    if (rc) return rc;
    ((struct udphdr *)h.th)->check = 0;
    if_update_txlen(skb, grow);
    return 0;
}
