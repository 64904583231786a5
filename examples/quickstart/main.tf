# A first server: placed in a region, sized by a plan and installed with an
# operating system that are all looked up from the catalog by name.
#
# Runs against nimbo-sim with `scripts/demo` (and `scripts/demo --destroy`),
# or by hand:
#
#   NIMBO_SIM_API_KEY=demo-key build/sim/nimbo-sim    # prints its base URL
#   export NIMBO_API_URL=<that URL> NIMBO_API_KEY=demo-key
#   terraform apply
#
# The API key comes from NIMBO_API_KEY.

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
  default     = "quickstart"
}

data "nimbo_region" "frankfurt" {
  filter {
    name   = "regioncode"
    values = ["FRA"]
  }
}

# The smallest current SSD plan: one virtual CPU and 1024 MB of memory.
data "nimbo_plan" "small" {
  filter {
    name   = "plan_type"
    values = ["SSD"]
  }

  filter {
    name   = "vcpu_count"
    values = ["1"]
  }

  filter {
    name   = "ram"
    values = ["1024 MB"]
  }
}

data "nimbo_os" "debian" {
  filter {
    name   = "name"
    values = ["Debian 12 x64"]
  }
}

resource "nimbo_server" "web" {
  region_id = data.nimbo_region.frankfurt.id
  plan_id   = data.nimbo_plan.small.id
  os_id     = data.nimbo_os.debian.id
  label     = var.label
  tag       = "quickstart"
  hostname  = "web"
}

output "server_id" {
  value = nimbo_server.web.id
}

output "main_ip" {
  value = nimbo_server.web.main_ip
}

output "placement" {
  value = {
    location = nimbo_server.web.location
    os       = nimbo_server.web.os
    ram      = nimbo_server.web.ram
    cost     = nimbo_server.web.cost_per_month
  }
}

output "state" {
  value = "${nimbo_server.web.status} / ${nimbo_server.web.power_status}"
}
