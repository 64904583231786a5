# Disk images: a snapshot of a server, a second server installed from that
# snapshot, and a server booted from a private ISO image that the service
# fetches from a URL. The region, plan and operating system are looked up
# from the catalog.
#
# Runs against nimbo-sim:
#
#   NIMBO_SIM_API_KEY=demo-key build/sim/nimbo-sim --pace-ms 200   # prints its base URL
#   export NIMBO_API_URL=<that URL> NIMBO_API_KEY=demo-key
#   terraform apply
#
# The API key comes from NIMBO_API_KEY. The simulator downloads nothing: any
# well-formed http or https URL is "fetched".

terraform {
  required_providers {
    nimbo = {
      source = "nimbo/nimbo"
    }
  }
}

provider "nimbo" {}

variable "iso_url" {
  description = "Where the service fetches the installer image from."
  type        = string
  default     = "https://images.example.com/installer/netinst.iso"
}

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

resource "nimbo_server" "template" {
  region_id = data.nimbo_region.frankfurt.id
  plan_id   = data.nimbo_plan.small.id
  os_id     = data.nimbo_os.debian.id
  label     = "template"
}

# Waits until the snapshot is complete.
resource "nimbo_snapshot" "template" {
  vps_id      = nimbo_server.template.id
  description = "template, freshly installed"
}

resource "nimbo_server" "clone" {
  region_id   = data.nimbo_region.frankfurt.id
  plan_id     = data.nimbo_plan.small.id
  snapshot_id = nimbo_snapshot.template.id
  label       = "clone"
}

# Waits until the image is fetched.
resource "nimbo_iso_private" "installer" {
  url = var.iso_url
}

resource "nimbo_server" "installer" {
  region_id = data.nimbo_region.frankfurt.id
  plan_id   = data.nimbo_plan.small.id
  iso_id    = nimbo_iso_private.installer.id
  label     = "installer"
}

output "snapshot" {
  value = {
    id   = nimbo_snapshot.template.id
    size = nimbo_snapshot.template.size
  }
}

output "iso" {
  value = {
    id       = nimbo_iso_private.installer.id
    filename = nimbo_iso_private.installer.filename
    md5sum   = nimbo_iso_private.installer.md5sum
  }
}

output "servers" {
  value = {
    clone     = nimbo_server.clone.main_ip
    installer = nimbo_server.installer.main_ip
  }
}
