# A firewall group with three inbound rules (a tcp port range, icmp, and an
# IPv6 rule) and a server placed in it. The region, plan and operating
# system are looked up from the catalog.
#
# Runs against nimbo-sim:
#
#   NIMBO_SIM_API_KEY=demo-key build/sim/nimbo-sim --pace-ms 0   # prints its base URL
#   export NIMBO_API_URL=<that URL> NIMBO_API_KEY=demo-key
#   terraform apply
#
# The API key comes from NIMBO_API_KEY. Change a rule's ports and only that
# rule is replaced; set the server's firewall_group_id to "0" to take it out
# of the group.

terraform {
  required_providers {
    nimbo = {
      source = "nimbo/nimbo"
    }
  }
}

provider "nimbo" {}

data "nimbo_region" "frankfurt" {
  filter {
    name   = "regioncode"
    values = ["FRA"]
  }
}

data "nimbo_plan" "small" {
  filter {
    name   = "VPSPLANID"
    values = ["201"]
  }
}

data "nimbo_os" "debian" {
  filter {
    name   = "name"
    values = ["Debian 12 x64"]
  }
}

resource "nimbo_firewall_group" "web" {
  description = "web servers"
}

# Web traffic on a range of ports, from anywhere.
resource "nimbo_firewall_rule" "web" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "tcp"
  network           = "0.0.0.0/0"
  from_port         = 8000
  to_port           = 9000
  notes             = "web"
}

# Ping from the private range; icmp has no ports.
resource "nimbo_firewall_rule" "ping" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "icmp"
  network           = "10.0.0.0/8"
}

# DNS over IPv6: the address family follows from the network.
resource "nimbo_firewall_rule" "dns6" {
  firewall_group_id = nimbo_firewall_group.web.id
  protocol          = "udp"
  network           = "2001:db8::/32"
  from_port         = 53
}

resource "nimbo_server" "web" {
  region_id         = data.nimbo_region.frankfurt.id
  plan_id           = data.nimbo_plan.small.id
  os_id             = data.nimbo_os.debian.id
  label             = "web"
  firewall_group_id = nimbo_firewall_group.web.id
}

output "firewall_group" {
  value = {
    id    = nimbo_firewall_group.web.id
    rules = [for r in [nimbo_firewall_rule.web, nimbo_firewall_rule.ping, nimbo_firewall_rule.dns6] : "${r.protocol} ${r.network} (${r.ip_type})"]
  }
}

output "server" {
  value = {
    id                = nimbo_server.web.id
    main_ip           = nimbo_server.web.main_ip
    firewall_group_id = nimbo_server.web.firewall_group_id
  }
}
