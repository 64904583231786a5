# A DNS zone with a few records: the zone's own name and www point at a web
# server, mail goes to a mail host, and a TXT record publishes the mail policy.
#
# Runs against nimbo-sim:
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

variable "domain" {
  description = "The zone to host."
  type        = string
  default     = "example.test"
}

variable "web_ip" {
  description = "Address of the web server."
  type        = string
  default     = "192.0.2.10"
}

# The zone, with its default record: the zone's own name points at web_ip.
resource "nimbo_dns_domain" "zone" {
  domain    = var.domain
  server_ip = var.web_ip
}

resource "nimbo_dns_record" "www" {
  domain = nimbo_dns_domain.zone.id
  name   = "www"
  type   = "A"
  data   = var.web_ip
  ttl    = 3600
}

resource "nimbo_dns_record" "mail_host" {
  domain = nimbo_dns_domain.zone.id
  name   = "mail"
  type   = "A"
  data   = "192.0.2.25"
}

# MX and SRV records need a priority.
resource "nimbo_dns_record" "mx" {
  domain   = nimbo_dns_domain.zone.id
  name     = ""
  type     = "MX"
  data     = "mail.${var.domain}"
  priority = 10
}

resource "nimbo_dns_record" "spf" {
  domain = nimbo_dns_domain.zone.id
  name   = ""
  type   = "TXT"
  data   = "v=spf1 mx -all"
}

# Look the zone up by its exact name. depends_on makes Terraform 0.13 wait
# for the zone before it reads the lookup (it would otherwise read it during
# the plan, before the zone exists, and fail); other releases wait anyway.
data "nimbo_dns_domain" "zone" {
  domain = nimbo_dns_domain.zone.domain

  depends_on = [nimbo_dns_domain.zone]
}

output "zone" {
  value = data.nimbo_dns_domain.zone.id
}

output "zone_created" {
  value = data.nimbo_dns_domain.zone.date_created
}
