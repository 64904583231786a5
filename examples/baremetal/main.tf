# A bare-metal server on a plan looked up by its CPU count, in a region and
# with an operating system that are looked up from the catalog by name, and
# the same server found again through the nimbo_bare_metal_server lookup.
#
# Runs against nimbo-sim:
#
#   NIMBO_SIM_API_KEY=demo-key build/sim/nimbo-sim --pace-ms 0   # prints its base URL
#   export NIMBO_API_URL=<that URL> NIMBO_API_KEY=demo-key
#   terraform apply
#
# The API key comes from NIMBO_API_KEY. Change `label` or `tag` to see an
# in-place change, or `os_name` to reinstall the server with another system.
# With a real service the install takes a while: the apply waits until the
# server is active.

terraform {
  required_providers {
    nimbo = {
      source = "nimbo/nimbo"
    }
  }
}

provider "nimbo" {}

variable "label" {
  description = "Label of the server."
  type        = string
  default     = "metal"
}

variable "os_name" {
  description = "Operating system to install."
  type        = string
  default     = "Debian 12 x64"
}

data "nimbo_region" "frankfurt" {
  filter {
    name   = "regioncode"
    values = ["FRA"]
  }
}

# The quad-core plan.
data "nimbo_bare_metal_plan" "quad" {
  filter {
    name   = "cpu_count"
    values = ["4"]
  }
}

data "nimbo_os" "chosen" {
  filter {
    name   = "name"
    values = [var.os_name]
  }
}

resource "nimbo_bare_metal_server" "metal" {
  region_id   = data.nimbo_region.frankfurt.id
  plan_id     = data.nimbo_bare_metal_plan.quad.id
  os_id       = data.nimbo_os.chosen.id
  label       = var.label
  tag         = "example"
  hostname    = "metal"
  enable_ipv6 = true
}

# The server as the lookup finds it, once it exists.
data "nimbo_bare_metal_server" "found" {
  filter {
    name   = "SUBID"
    values = [nimbo_bare_metal_server.metal.id]
  }
}

output "server_id" {
  value = nimbo_bare_metal_server.metal.id
}

output "main_ip" {
  value = data.nimbo_bare_metal_server.found.main_ip
}

output "ipv6" {
  value = nimbo_bare_metal_server.metal.v6_networks
}

output "password" {
  value     = nimbo_bare_metal_server.metal.default_password
  sensitive = true
}
