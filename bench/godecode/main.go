// The Go peer of the listing-decoding benchmark: decodes the same listing
// files as nimbo-bench-decode with encoding/json into the structs a Go client
// of the service declares (a map keyed by ID, one struct per record), as a Go
// provider does for each lookup. Prints one JSON line per file:
//
//	{"file": "...", "bytes": N, "records": N, "ms": [run, ...]}
//
// usage: godecode -runs N servers=FILE ssh_keys=FILE
package main

import (
	"encoding/json"
	"flag"
	"fmt"
	"os"
	"strings"
	"time"
)

type V6Network struct {
	Network     string `json:"v6_network"`
	MainIP      string `json:"v6_main_ip"`
	NetworkSize string `json:"v6_network_size"`
}

type Server struct {
	InstanceID       string      `json:"SUBID"`
	Os               string      `json:"os"`
	RAM              string      `json:"ram"`
	Disk             string      `json:"disk"`
	MainIP           string      `json:"main_ip"`
	VPSCpus          string      `json:"vcpu_count"`
	Location         string      `json:"location"`
	RegionID         string      `json:"DCID"`
	DefaultPassword  string      `json:"default_password"`
	Created          string      `json:"date_created"`
	PendingCharges   string      `json:"pending_charges"`
	Status           string      `json:"status"`
	Cost             string      `json:"cost_per_month"`
	CurrentBandwidth float64     `json:"current_bandwidth_gb"`
	AllowedBandwidth string      `json:"allowed_bandwidth_gb"`
	NetmaskV4        string      `json:"netmask_v4"`
	GatewayV4        string      `json:"gateway_v4"`
	PowerStatus      string      `json:"power_status"`
	ServerState      string      `json:"server_state"`
	PlanID           string      `json:"VPSPLANID"`
	V6Networks       []V6Network `json:"v6_networks"`
	Label            string      `json:"label"`
	InternalIP       string      `json:"internal_ip"`
	KVMUrl           string      `json:"kvm_url"`
	AutoBackups      string      `json:"auto_backups"`
	Tag              string      `json:"tag"`
	OsID             string      `json:"OSID"`
	AppID            string      `json:"APPID"`
	FirewallGroupID  string      `json:"FIREWALLGROUPID"`
}

type SSHKey struct {
	SSHKeyID    string `json:"SSHKEYID"`
	Name        string `json:"name"`
	Key         string `json:"ssh_key"`
	DateCreated string `json:"date_created"`
}

func decode(kind string, body []byte) (int, error) {
	switch kind {
	case "servers":
		var m map[string]Server
		err := json.Unmarshal(body, &m)
		return len(m), err
	case "ssh_keys":
		var m map[string]SSHKey
		err := json.Unmarshal(body, &m)
		return len(m), err
	}
	return 0, fmt.Errorf("unknown listing kind %q", kind)
}

func main() {
	runs := flag.Int("runs", 5, "decodes per file")
	flag.Parse()
	for _, arg := range flag.Args() {
		kind, file, ok := strings.Cut(arg, "=")
		if !ok {
			fmt.Fprintln(os.Stderr, "usage: godecode -runs N servers=FILE ssh_keys=FILE")
			os.Exit(2)
		}
		body, err := os.ReadFile(file)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(1)
		}
		var ms []float64
		records := 0
		for i := 0; i < *runs; i++ {
			start := time.Now()
			n, err := decode(kind, body)
			if err != nil {
				fmt.Fprintln(os.Stderr, err)
				os.Exit(1)
			}
			ms = append(ms, float64(time.Since(start).Microseconds())/1000)
			records = n
		}
		line, _ := json.Marshal(map[string]any{"file": kind, "bytes": len(body), "records": records, "ms": ms})
		fmt.Println(string(line))
	}
}
