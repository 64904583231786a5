# A server with what hangs on it: a block storage volume attached to it, a
# private network it joins, and a reserved IPv4 address attached to it. The
# region, plan and operating system are looked up from the catalog.
#
# Runs against nimbo-sim:
#
#   NIMBO_SIM_API_KEY=demo-key build/sim/nimbo-sim --pace-ms 0   # prints its base URL
#   export NIMBO_API_URL=<that URL> NIMBO_API_KEY=demo-key
#   terraform apply
#
# The API key comes from NIMBO_API_KEY. Resize the volume by changing
# `size_gb` (it only grows), or move it and the address to another server by
# changing their `attached_id`.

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

# 10.20.30.0/24; the service is sent the network address of the block.
resource "nimbo_network" "backend" {
  region_id   = data.nimbo_region.frankfurt.id
  description = "backend"
  cidr_block  = "10.20.30.0/24"
}

resource "nimbo_server" "db" {
  region_id   = data.nimbo_region.frankfurt.id
  plan_id     = data.nimbo_plan.small.id
  os_id       = data.nimbo_os.debian.id
  label       = "db"
  network_ids = [nimbo_network.backend.id]
}

# Attached by the same apply that creates it.
resource "nimbo_block_storage" "data" {
  region_id   = data.nimbo_region.frankfurt.id
  size_gb     = 50
  label       = "db data"
  attached_id = nimbo_server.db.id
}

resource "nimbo_reserved_ip" "front" {
  region_id   = data.nimbo_region.frankfurt.id
  ip_type     = "v4"
  label       = "db front"
  attached_id = nimbo_server.db.id
}

output "server" {
  value = {
    id         = nimbo_server.db.id
    private_ip = nimbo_server.db.network_ips[nimbo_network.backend.id]
  }
}

output "volume" {
  value = {
    id          = nimbo_block_storage.data.id
    size_gb     = nimbo_block_storage.data.size_gb
    attached_to = nimbo_block_storage.data.attached_id
  }
}

output "reserved_ip" {
  value = "${nimbo_reserved_ip.front.subnet}/${nimbo_reserved_ip.front.subnet_size}"
}

output "network" {
  value = nimbo_network.backend.cidr_block
}
